#include "tests/support/fakes/fake_authorization_authority.h"

namespace vantorell::mac {

AuthStatus FakeAuthorizationAuthority::ObtainRight(const std::string& right, const std::string& password,
                                                   ExternalForm* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (password != password_) return kAuthDenied;
  ExternalForm form{};
  uint64_t n = ++counter_;
  // Spreads the counter's bytes over the form and mixes in the position: for n = 1, byte 0 is 1
  // and byte 1 is 37.
  for (size_t i = 0; i < form.size(); ++i) form[i] = static_cast<uint8_t>((n >> ((i % 8) * 8)) ^ (i * 37));
  live_[form] = {caller_uid_, right};
  if (out) *out = form;
  return kAuthSuccess;
}

AuthStatus FakeAuthorizationAuthority::Free(const ExternalForm& form) {
  std::lock_guard<std::mutex> lock(mu_);
  return live_.erase(form) ? kAuthSuccess : kAuthInvalidRef;
}

AuthStatus FakeAuthorizationAuthority::CopyRights(const ExternalForm& form, const std::string& right,
                                                  uint32_t* owner_uid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = live_.find(form);
  if (it == live_.end()) return kAuthInvalidRef;
  // A live handle answers only for the exact right it was issued for.
  if (it->second.second != right) return kAuthDenied;
  if (owner_uid) *owner_uid = it->second.first;
  return kAuthSuccess;
}

}  // namespace vantorell::mac
