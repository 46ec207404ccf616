// Password checks through PAM (service "orvane-authority"; when that
// service has no file of its own, PAM's "other" rules apply).
#pragma once

#include <string>

#include "platform/authorization/authority/authority_service.h"

namespace vantorell::mac {

class PamAuthenticator : public IPasswordAuthenticator {
 public:
  explicit PamAuthenticator(std::string service = "orvane-authority") : service_(std::move(service)) {}
  bool Authenticate(uint32_t uid, const std::string& user, const std::string& password) override;

 private:
  std::string service_;
};

}  // namespace vantorell::mac
