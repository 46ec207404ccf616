// Obtains the policy-write right. Its 32-byte external form travels to the
// daemon, base64-encoded, as "auth_ref" of the write verbs; the daemon
// rebuilds the authorization from it and checks the right.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "VantorellMenu/Authorization/AuthorizationServices.h"

namespace vantorell::menu {

inline constexpr const char* kPolicyWriteRight = "com.brantova.orvane.policy.write";

class AuthorizationError : public std::exception {
 public:
  enum class Case { createFailed, copyRightsFailed, externalFormFailed };
  AuthorizationError(Case c, AuthorizationStatus status);
  Case errorCase() const { return case_; }
  AuthorizationStatus status() const { return status_; }
  // The user dismissed the system's authorisation dialog: not a failure to report.
  bool isUserCancelled() const { return case_ == Case::copyRightsFailed && status_ == errAuthorizationCanceled; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Case case_;
  AuthorizationStatus status_;
  std::string what_;
};

// One acquired write authorization. Keep it alive until the daemon's reply
// has arrived; releasing it frees the authorization (never earlier).
class PolicyWriteAuth {
 public:
  PolicyWriteAuth(std::shared_ptr<AuthorizationServices> services, AuthorizationRef ref,
                  const AuthorizationExternalForm& externalForm)
      : services_(std::move(services)), ref_(ref), externalFormData_(externalForm) {}
  ~PolicyWriteAuth() { services_->free(ref_); }
  PolicyWriteAuth(const PolicyWriteAuth&) = delete;
  PolicyWriteAuth& operator=(const PolicyWriteAuth&) = delete;

  const AuthorizationExternalForm& externalFormData() const { return externalFormData_; }
  AuthorizationRef ref() const { return ref_; }
  // The "auth_ref" text: 44 characters of standard base64.
  std::string base64Encoded() const;

 private:
  std::shared_ptr<AuthorizationServices> services_;
  AuthorizationRef ref_;
  AuthorizationExternalForm externalFormData_;
};

class AuthorizationHelper {
 public:
  // Blocks while the system's own authorization dialog is up: call it off
  // the main thread. Throws AuthorizationError; the authorization is freed
  // on every failing path after its creation.
  static std::unique_ptr<PolicyWriteAuth> requestPolicyWriteRef(
      std::shared_ptr<AuthorizationServices> services = DefaultAuthorizationServices());
};

}  // namespace vantorell::menu
