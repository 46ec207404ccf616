/*
 * Holds the process-wide default authorization services in one slot, read and replaced under one
 * mutex. Until others are installed, the slot contains an implementation that refuses every
 * request.
 */
#include "VantorellMenu/Authorization/AuthorizationServices.h"

#include <mutex>

namespace vantorell::menu {
namespace {

// No authority is reachable: refuse at the first step, never invent a right.
class UnavailableAuthorizationServices : public AuthorizationServices {
 public:
  // Leaves the caller's reference untouched, so requestPolicyWriteRef stops at createFailed with
  // nothing to free.
  AuthorizationStatus create(AuthorizationRef*) override { return errAuthorizationInternal; }
  AuthorizationStatus copyRight(AuthorizationRef, const std::string&, uint32_t) override {
    return errAuthorizationInternal;
  }
  AuthorizationStatus makeExternalForm(AuthorizationRef, AuthorizationExternalForm*) override {
    return errAuthorizationInternal;
  }
  void free(AuthorizationRef) override {}
};

std::mutex& DefaultMutex() {
  static std::mutex m;
  return m;
}

// Call with DefaultMutex() held: the reference returned is to the shared slot itself.
std::shared_ptr<AuthorizationServices>& DefaultSlot() {
  static std::shared_ptr<AuthorizationServices> slot = std::make_shared<UnavailableAuthorizationServices>();
  return slot;
}

}  // namespace

std::shared_ptr<AuthorizationServices> DefaultAuthorizationServices() {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  // Returns a copy, so a caller's services stay alive even if others are installed meanwhile.
  return DefaultSlot();
}

void SetDefaultAuthorizationServices(std::shared_ptr<AuthorizationServices> services) {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  // Null brings the refusing services back, so the slot is never empty.
  DefaultSlot() = services ? std::move(services) : std::make_shared<UnavailableAuthorizationServices>();
}

}  // namespace vantorell::menu
