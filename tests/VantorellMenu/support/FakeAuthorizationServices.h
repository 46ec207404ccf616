// A scripted stand-in for the platform's authorization services: each step
// answers with the next queued status (success when the queue is empty), and
// the external form is a fixed pattern derived from the reference.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VantorellMenu/Authorization/AuthorizationServices.h"

namespace vantorell::menu {

class FakeAuthorizationServices : public AuthorizationServices {
 public:
  enum class Step { create, copyRight, makeExternalForm };
  void fail(Step step, AuthorizationStatus status);

  AuthorizationStatus create(AuthorizationRef* out) override;
  AuthorizationStatus copyRight(AuthorizationRef ref, const std::string& rightName, uint32_t flags) override;
  AuthorizationStatus makeExternalForm(AuthorizationRef ref, AuthorizationExternalForm* out) override;
  void free(AuthorizationRef ref) override;

  struct Record {
    int created = 0;
    std::vector<AuthorizationRef> freed;
    std::vector<std::string> rightsRequested;
    std::vector<uint32_t> flagsUsed;
  };
  Record record() const;

 private:
  AuthorizationStatus next(Step step);
  mutable std::mutex mu_;
  std::deque<std::pair<Step, AuthorizationStatus>> failures_;
  AuthorizationRef nextRef_ = 1;
  Record record_;
};

}  // namespace vantorell::menu
