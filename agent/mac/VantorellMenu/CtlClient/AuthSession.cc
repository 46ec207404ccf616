/*
 * Decides whether a sensitive write needs an authentication prompt and turns the outcome into a
 * plain return or an AuthError. gate() first asks the operation whether an earlier success is
 * enough; if not, it makes a new context, evaluates it with the operation's reason text and
 * invalidates it. One success of either kind is remembered in the session, and nothing here clears
 * it.
 */
#include "VantorellMenu/CtlClient/AuthSession.h"

namespace vantorell::menu {

std::string AuthOperation::localizedReason() const {
  switch (kind_) {
    case Kind::massDeleteRules: return "Delete " + std::to_string(count_) + " local rules";
    case Kind::addDenyRule: return "Add a local deny rule";
    case Kind::addAllowRule: return "Add a local allow rule";
    case Kind::deleteSingleRule: return "Delete a local rule";
    case Kind::softDisableRule: return "Soft-disable a local rule";
    case Kind::reorderRules: return "Reorder local rules";
    case Kind::toggleBreakGlass: return "Toggle break-glass enforcement pause";
    case Kind::changeDefaultAction: return "Change default policy action";
    case Kind::bulkReplacePolicy: return "Replace local policy";
    case Kind::deleteEventHistory: return "Delete all local event history";
  }
  return {};
}

bool AuthOperation::requiresFreshAuth() const {
  switch (kind_) {
    // Deleting 3 rules can pass on an earlier success; deleting 4 prompts every time.
    case Kind::massDeleteRules: return count_ > 3;
    case Kind::addDenyRule:
    case Kind::deleteSingleRule:
    case Kind::softDisableRule:
    case Kind::reorderRules: return false;
    case Kind::addAllowRule:
    case Kind::toggleBreakGlass:
    case Kind::changeDefaultAction:
    case Kind::bulkReplacePolicy:
    case Kind::deleteEventHistory: return true;
  }
  // Reached only when kind_ holds none of the listed values; such an operation prompts.
  return true;
}

// The message is built here because what() is noexcept and returns a pointer into this object.
AuthError::AuthError(Case c, std::string reason, int code) : case_(c), reason_(std::move(reason)), code_(code) {
  switch (case_) {
    case Case::failed: what_ = "authentication failed: " + reason_; break;
    case Case::userCancelled: what_ = "authentication cancelled"; break;
    case Case::unavailable: what_ = "authentication unavailable"; break;
  }
}

AuthSession::AuthSession(LAContextFactory contextFactory) : makeContext_(std::move(contextFactory)) {}

void AuthSession::gate(const AuthOperation& operation) {
  // Both halves matter: the first deny rule of a session still prompts, later ones do not.
  if (!operation.requiresFreshAuth() && sessionAuthenticated_) return;
  std::unique_ptr<LAContext> context = makeContext_();
  if (!context) throw AuthError::unavailable();
  if (!context->canEvaluateDeviceOwnerAuthentication()) {
    context->invalidate();
    throw AuthError::unavailable();
  }
  LAEvaluation result = context->evaluateDeviceOwnerAuthentication(operation.localizedReason());
  context->invalidate();
  if (result.success) {
    sessionAuthenticated_ = true;
    return;
  }
  // Must come before the dereference below: a failure without an error counts as a cancel.
  if (!result.error) throw AuthError::userCancelled();
  int code = result.error->code;
  // All three codes reach the caller as kLAErrorUserCancel, which userCancelled() sets.
  if (code == kLAErrorUserCancel || code == kLAErrorSystemCancel || code == kLAErrorAppCancel) {
    throw AuthError::userCancelled();
  }
  throw AuthError::failed(result.error->localizedDescription, code);
}

}  // namespace vantorell::menu
