#include "VantorellMenu/Models/FailureSentences.h"

#include <cerrno>
#include <cstring>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"
#include "platform/authorization/authorization.h"

namespace vantorell::menu {

namespace {

// Whether a refusal carries a sentence (or clause) of the daemon's own: one
// read generically stands its code (or "request failed") in for a missing
// one, and a single token ("query_failed") is a code in the error's place.
bool HasOwnSentence(const DaemonRefusal& refusal) {
  const bool words = refusal.sentence.find(' ') != std::string::npos;
  return words && refusal.sentence != refusal.code && refusal.sentence != "request failed";
}

// Whether the daemon's text may be shown as its own: words (a rule's
// validation reason among them), never a system error's text, which is its
// detail for the log.
bool ReadsAsSentence(const DaemonRefusal& refusal) {
  return HasOwnSentence(refusal) && refusal.sentence.find("errno") == std::string::npos;
}

constexpr const char* kWrongPassword = "Wrong password. Nothing was changed.";
// The control server's refusal of a connection past its workers, and of a
// verb the caller may not send.
constexpr const char* kBusyCode = "E_BUSY";
constexpr const char* kGateRefusal = "permission denied: root required";

// " (words)" for a known error number; nothing for none.
std::string Why(int error) {
  std::string words = ErrnoWords(error);
  return words.empty() ? std::string() : " (" + words + ")";
}

std::string UnreadableAnswer(FailedAttempt attempt) {
  if (attempt == FailedAttempt::read) return "The Orvane service's answer could not be read.";
  return "The Orvane service answered in a way this app can't read. It may still have made the change; check the "
         "status.";
}

// strerror_r returns the text (GNU) or fills the buffer (POSIX).
[[maybe_unused]] std::string StrerrorText(char* text, const char*) { return text ? text : ""; }
[[maybe_unused]] std::string StrerrorText(int failed, const char* buffer) { return failed == 0 ? buffer : ""; }

}  // namespace

bool IsOutOfReach(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CtlError& e) {
    switch (e.errorCase()) {
      case CtlError::Case::socketCreateFailed:
      case CtlError::Case::connectFailed:
      case CtlError::Case::socketPathTooLong:
      case CtlError::Case::writeFailed:
      case CtlError::Case::readFailed: return true;
      case CtlError::Case::responseTooLarge:
      case CtlError::Case::decodingFailed:
      case CtlError::Case::daemonError: return false;
    }
  } catch (...) {
  }
  return false;
}

bool NeverReached(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CtlError& e) {
    return e.errorCase() == CtlError::Case::socketCreateFailed || e.errorCase() == CtlError::Case::connectFailed ||
           e.errorCase() == CtlError::Case::socketPathTooLong;
  } catch (...) {
  }
  return false;
}

std::optional<std::string> RefusalWords(const DaemonRefusal& refusal, FailedAttempt attempt) {
  const bool read = attempt == FailedAttempt::read;
  const auto startsWith = [&](std::string_view start) { return refusal.sentence.rfind(start, 0) == 0; };
  // What the daemon's storage says when it could not write or read its files.
  // A read that failed is said as one, whatever code carries it.
  if (startsWith("read failed")) return std::string("Orvane couldn't read its own files from the disk.");
  if (refusal.code == "E_IO" || startsWith("write failed")) {
    return std::string(read ? "Orvane couldn't write to its disk (the disk may be full)."
                            : "Orvane couldn't save the rules; the disk may be full. Nothing was changed.");
  }
  if (startsWith("event store delete failed")) {
    return std::string("Orvane couldn't delete its event history. Try again in a moment.");
  }
  if (startsWith("tail_events already subscribed")) {
    return std::string("Another Orvane window already follows the live events, so Live is off here.");
  }
  if (refusal.sentence == "malformed selection handle") {
    return std::string("The Orvane service didn't recognise the program you picked. Pick it again from the list "
                       "and try once more. Nothing was changed.");
  }
  if (refusal.sentence == "policy body failed AppList schema parse") {
    return std::string("The Orvane service couldn't read the rules it was sent. Nothing was changed.");
  }
  if (ReadsAsSentence(refusal)) return refusal.sentence;
  return std::nullopt;
}

std::string ErrnoWords(int error) {
  switch (error) {
    case 0: return {};
    case ENOENT: return "its socket isn't there";
    case ECONNREFUSED: return "it isn't accepting connections";
    case EACCES:
    case EPERM: return "this account may not connect to it";
    case ECONNRESET: return "the connection was reset";
    case EPIPE: return "the connection was closed";
    case ETIMEDOUT:
    case EAGAIN: return "it took too long to answer";
    case EMFILE:
    case ENFILE: return "too many files are open";
    default: break;
  }
  // Any other number: the system's own words, as part of our sentence.
  char buffer[128] = {};
  std::string words = StrerrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
  if (words.empty()) words = "an unknown system error";
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

std::optional<std::string> FailureSentence(const AuthError& error) {
  switch (error.errorCase()) {
    case AuthError::Case::userCancelled: return std::nullopt;
    case AuthError::Case::unavailable:
      return "Orvane can't check who you are on this computer right now. Nothing was changed.";
    case AuthError::Case::failed: break;
  }
  if (error.code() == kLAErrorPasscodeNotSet) {
    return "Your account has no password Orvane can check, so nothing was changed.";
  }
  if (error.code() == kLAErrorAuthenticationFailed) return kWrongPassword;
  return "Orvane couldn't confirm it's you. Nothing was changed.";
}

std::optional<std::string> FailureSentence(const AuthorizationError& error) {
  if (error.isUserCancelled()) return std::nullopt;
  if (error.errorCase() == AuthorizationError::Case::copyRightsFailed) {
    switch (error.status()) {
      case errAuthorizationDenied: return kWrongPassword;
      case mac::kAuthRateLimited: return "Too many wrong passwords. Wait a minute, then try again.";
      case mac::kAuthInteractionNotAllowed: return "Orvane couldn't ask for your password. Nothing was changed.";
      default: break;
    }
  }
  return "The system's permission service didn't answer, so nothing was changed.";
}

std::string FailureSentence(const CtlError& error, FailedAttempt attempt) {
  const bool read = attempt == FailedAttempt::read;
  switch (error.errorCase()) {
    case CtlError::Case::socketCreateFailed:
    case CtlError::Case::connectFailed:
    case CtlError::Case::socketPathTooLong:
      return "The Orvane service is out of reach" + Why(error.errnoValue()) + (read ? "." : ". Nothing was changed.");
    // The request may have arrived: say so rather than promise nothing happened.
    case CtlError::Case::writeFailed:
    case CtlError::Case::readFailed:
      return "The Orvane service stopped answering" + Why(error.errnoValue()) +
             (read ? "." : ". It may still have made the change; check the status.");
    case CtlError::Case::responseTooLarge:
    case CtlError::Case::decodingFailed: return UnreadableAnswer(attempt);
    case CtlError::Case::daemonError: break;
  }
  if (const std::optional<DaemonRefusal>& refusal = error.refusal()) {
    // The control server's own refusals, said before any verb runs.
    if (refusal->code == kBusyCode) {
      return read ? "The Orvane service is busy with other requests."
                  : "The Orvane service is busy with other requests, so nothing was changed. Try again in a moment.";
    }
    if (refusal->code.empty() && refusal->sentence == kGateRefusal) {
      return std::string(
                 "The Orvane service takes this only from the person signed in at this Mac or an "
                 "administrator, and this account isn't taken as either") +
             (read ? "." : ". Nothing was changed.");
    }
    // A refusal without a sentence of its own carries its code (or a
    // stand-in) as its message: no sentence for the screen.
  }
  // A text without a refusal record is read the same way.
  const DaemonRefusal refusal =
      error.refusal().value_or(DaemonRefusal{{}, error.text(), std::nullopt, std::nullopt, std::nullopt});
  if (std::optional<std::string> words = RefusalWords(refusal, attempt)) return *words;
  return read ? "The Orvane service refused to answer without saying why."
              : "The Orvane service refused without saying why. Nothing was changed.";
}

std::optional<std::string> FailureSentenceOf(const std::exception_ptr& error, FailedAttempt attempt) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AuthError& e) {
    return FailureSentence(e);
  } catch (const AuthorizationError& e) {
    return FailureSentence(e);
  } catch (const CtlError& e) {
    return FailureSentence(e, attempt);
  } catch (const DecodingError&) {
    // A reply that is neither the record asked for nor a refusal.
    return UnreadableAnswer(attempt);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::string("Something went wrong. Nothing was changed.");
}

}  // namespace vantorell::menu
