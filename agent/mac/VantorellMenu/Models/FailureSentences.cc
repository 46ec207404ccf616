#include "VantorellMenu/Models/FailureSentences.h"

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "platform/authorization/authorization.h"

namespace vantorell::menu {

namespace {

constexpr const char* kWrongPassword = "Wrong password. Nothing was changed.";

}  // namespace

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

std::string FailureSentence(const CtlError& error) {
  switch (error.errorCase()) {
    case CtlError::Case::socketCreateFailed:
    case CtlError::Case::connectFailed:
    case CtlError::Case::socketPathTooLong:
      return "The Orvane service is out of reach. Nothing was changed.";
    // The request may have arrived: say so rather than promise nothing happened.
    case CtlError::Case::writeFailed:
    case CtlError::Case::readFailed:
      return "The Orvane service stopped answering. It may still have made the change; check the status.";
    case CtlError::Case::responseTooLarge:
    case CtlError::Case::decodingFailed:
      return "The Orvane service answered in a way this app can't read. It may still have made the change; check "
             "the status.";
    case CtlError::Case::daemonError: break;
  }
  return error.message();
}

std::optional<std::string> FailureSentenceOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AuthError& e) {
    return FailureSentence(e);
  } catch (const AuthorizationError& e) {
    return FailureSentence(e);
  } catch (const CtlError& e) {
    return FailureSentence(e);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::string("Something went wrong. Nothing was changed.");
}

}  // namespace vantorell::menu
