// An authority in memory: one user, one password; hands out handles that
// hold the right asked for, as the real service does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/authorization/authorization.h"

namespace vantorell::mac {

class FakeAuthorizationAuthority : public IAuthorizationAuthority {
 public:
  FakeAuthorizationAuthority(uint32_t caller_uid, std::string password)
      : caller_uid_(caller_uid), password_(std::move(password)) {}
  AuthStatus ObtainRight(const std::string& right, const std::string& password, ExternalForm* out) override;
  AuthStatus Free(const ExternalForm& form) override;
  AuthStatus CopyRights(const ExternalForm& form, const std::string& right, uint32_t* owner_uid) override;
  void set_caller_uid(uint32_t uid) { caller_uid_ = uid; }

 private:
  std::mutex mu_;
  uint32_t caller_uid_;
  std::string password_;
  uint64_t counter_ = 0;
  std::map<ExternalForm, std::pair<uint32_t, std::string>> live_;
};

}  // namespace vantorell::mac
