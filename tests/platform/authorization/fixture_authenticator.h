// Test-only password check: a fixed table of uid -> password given by the
// test. Never part of the production authority.
#pragma once

#include <map>
#include <string>

#include "platform/authorization/authority/authority_service.h"

namespace vantorell::mac::testing {

class FixtureAuthenticator : public IPasswordAuthenticator {
 public:
  explicit FixtureAuthenticator(std::map<uint32_t, std::string> passwords) : passwords_(std::move(passwords)) {}
  bool Authenticate(uint32_t uid, const std::string&, const std::string& password) override {
    ++calls;
    auto it = passwords_.find(uid);
    return it != passwords_.end() && it->second == password;
  }
  int calls = 0;

 private:
  std::map<uint32_t, std::string> passwords_;
};

}  // namespace vantorell::mac::testing
