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

}  // namespace vantorell::menu
