#include "VantorellMenu/Models/PolicyError.h"

#include "VantorellMenu/CtlClient/AuthSession.h"

namespace vantorell::menu {

PolicyError::PolicyError(PolicyErrorKind k, std::string m)
    : id(uuid::FromThreadGenerator()), kind(k), message(std::move(m)) {}

PolicyErrorKind PolicyError::kindForDaemonCode(const std::optional<std::string>& daemonCode) {
  if (!daemonCode) return PolicyErrorKind::business;
  if (*daemonCode == "E_VERSION_CONFLICT") return PolicyErrorKind::conflict;
  if (*daemonCode == "E_AUTH_REQUIRED" || *daemonCode == "E_AUTH_FAILED") return PolicyErrorKind::auth;
  return PolicyErrorKind::business;
}

std::optional<PolicyError> PolicyError::from(const AuthError& authError) {
  switch (authError.errorCase()) {
    case AuthError::Case::userCancelled: return std::nullopt;
    case AuthError::Case::unavailable:
      return PolicyError(PolicyErrorKind::auth, "Touch ID or password not available on this device.");
    case AuthError::Case::failed: break;
  }
  return PolicyError(PolicyErrorKind::auth, "Authorization failed: " + authError.reason());
}

bool PolicyError::shouldShowInlineFooter(PolicyErrorKind) {
  return true;
}

const char* PolicyErrorKindName(PolicyErrorKind kind) {
  switch (kind) {
    case PolicyErrorKind::conflict: return "conflict";
    case PolicyErrorKind::auth: return "auth";
    case PolicyErrorKind::transport: return "transport";
    case PolicyErrorKind::business: break;
  }
  return "business";
}

}  // namespace vantorell::menu
