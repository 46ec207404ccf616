/*
 * Takes a write authorization through three steps: create a reference, obtain the right on it,
 * export its external form. A failing step throws an AuthorizationError naming that step, and
 * success hands the reference to a PolicyWriteAuth.
 */
#include "VantorellMenu/Authorization/AuthorizationHelper.h"

#include "shared/encoding/base64/base64.h"

namespace vantorell::menu {

AuthorizationError::AuthorizationError(Case c, AuthorizationStatus status) : case_(c), status_(status) {
  const char* step = c == Case::createFailed       ? "createFailed"
                     : c == Case::copyRightsFailed ? "copyRightsFailed"
                                                   : "externalFormFailed";
  // Built here and kept, because what() is noexcept and returns a pointer into this string.
  what_ = std::string(step) + " (status " + std::to_string(status_) + ")";
}

// The 32 bytes make ten groups of three and two left over: 10 * 4 + 4 = 44 characters, the last
// one "=".
std::string PolicyWriteAuth::base64Encoded() const {
  return base64::Encode(
      std::string_view(reinterpret_cast<const char*>(externalFormData_.data()), externalFormData_.size()));
}

std::unique_ptr<PolicyWriteAuth> AuthorizationHelper::requestPolicyWriteRef(
    std::shared_ptr<AuthorizationServices> services) {
  AuthorizationRef ref = 0;
  AuthorizationStatus status = services->create(&ref);
  // A zero reference counts as a failure even when the status says success. Nothing is freed on
  // this path.
  if (status != errAuthorizationSuccess || ref == 0) {
    throw AuthorizationError(AuthorizationError::Case::createFailed, status);
  }
  status = services->copyRight(ref, kPolicyWriteRight,
                               kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights);
  if (status != errAuthorizationSuccess) {
    // No PolicyWriteAuth owns the reference yet, so it has to be freed by hand before the throw.
    services->free(ref);
    throw AuthorizationError(AuthorizationError::Case::copyRightsFailed, status);
  }
  AuthorizationExternalForm form{};
  status = services->makeExternalForm(ref, &form);
  if (status != errAuthorizationSuccess) {
    services->free(ref);
    throw AuthorizationError(AuthorizationError::Case::externalFormFailed, status);
  }
  // From here the object's destructor frees the reference, through the same services that created
  // it.
  return std::make_unique<PolicyWriteAuth>(std::move(services), ref, form);
}

}  // namespace vantorell::menu
