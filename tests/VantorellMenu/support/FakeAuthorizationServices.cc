/*
 * Scripts and records authorization calls for tests. Every public method takes the same mutex, so
 * the queue of failures and the record stay consistent across threads, and record() hands back a
 * copy taken under that lock. A queued failure is used once, by the first call of its step that
 * finds it at the head.
 */
#include "support/FakeAuthorizationServices.h"

namespace vantorell::menu {

void FakeAuthorizationServices::fail(Step step, AuthorizationStatus status) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.emplace_back(step, status);
}

AuthorizationStatus FakeAuthorizationServices::next(Step step) {
  if (!failures_.empty() && failures_.front().first == step) {
    AuthorizationStatus s = failures_.front().second;
    failures_.pop_front();
    return s;
  }
  return errAuthorizationSuccess;
}

AuthorizationStatus FakeAuthorizationServices::create(AuthorizationRef* out) {
  std::lock_guard<std::mutex> lock(mu_);
  AuthorizationStatus s = next(Step::create);
  if (s != errAuthorizationSuccess) return s;
  *out = nextRef_++;
  ++record_.created;
  return s;
}

AuthorizationStatus FakeAuthorizationServices::copyRight(AuthorizationRef, const std::string& rightName,
                                                         uint32_t flags) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the status is chosen, so refused requests show up too.
  record_.rightsRequested.push_back(rightName);
  record_.flagsUsed.push_back(flags);
  return next(Step::copyRight);
}

AuthorizationStatus FakeAuthorizationServices::makeExternalForm(AuthorizationRef ref,
                                                                AuthorizationExternalForm* out) {
  std::lock_guard<std::mutex> lock(mu_);
  AuthorizationStatus s = next(Step::makeExternalForm);
  if (s != errAuthorizationSuccess) return s;
  // Reference 1 gives 31, 32, 33 and so on, reference 2 starts at 62; the cast wraps past 255.
  for (size_t i = 0; i < out->size(); ++i) (*out)[i] = static_cast<uint8_t>(ref * 31 + i);
  return s;
}

void FakeAuthorizationServices::free(AuthorizationRef ref) {
  std::lock_guard<std::mutex> lock(mu_);
  record_.freed.push_back(ref);
}

FakeAuthorizationServices::Record FakeAuthorizationServices::record() const {
  std::lock_guard<std::mutex> lock(mu_);
  return record_;
}

}  // namespace vantorell::menu
