/*
 * Sorts failures into the kinds the policy editor knows and turns an authentication failure into a
 * message ready to show.
 */
#include "VantorellMenu/Models/PolicyError.h"

#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/Models/FailureSentences.h"

namespace vantorell::menu {

PolicyError::PolicyError(PolicyErrorKind k, std::string m)
    : id(uuid::FromThreadGenerator()), kind(k), message(std::move(m)) {}

PolicyErrorKind PolicyError::kindForDaemonCode(const std::optional<std::string>& daemonCode) {
  // A missing code and an unknown one both count as business, so a new daemon code needs its own
  // branch to be told apart.
  if (!daemonCode) return PolicyErrorKind::business;
  if (*daemonCode == "E_VERSION_CONFLICT") return PolicyErrorKind::conflict;
  if (*daemonCode == "E_AUTH_REQUIRED" || *daemonCode == "E_AUTH_FAILED") return PolicyErrorKind::auth;
  return PolicyErrorKind::business;
}

std::optional<PolicyError> PolicyError::from(const AuthError& authError) {
  std::optional<std::string> sentence = FailureSentence(authError);
  // No sentence means there is nothing to show, so callers must handle an empty result.
  if (!sentence) return std::nullopt;
  return PolicyError(PolicyErrorKind::auth, std::move(*sentence));
}

bool PolicyError::shouldShowInlineFooter(PolicyErrorKind) {
  return true;
}

const char* PolicyErrorKindName(PolicyErrorKind kind) {
  switch (kind) {
    case PolicyErrorKind::conflict: return "conflict";
    case PolicyErrorKind::auth: return "auth";
    case PolicyErrorKind::transport: return "transport";
    // Shares the return after the switch, which also covers a value outside the enumerators.
    case PolicyErrorKind::business: break;
  }
  return "business";
}

}  // namespace vantorell::menu
