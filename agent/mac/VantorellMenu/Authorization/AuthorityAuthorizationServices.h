// The application's authorization services over the authority: include this
// header in the application (it needs only the authority's client library) and
// install it at start-up:
//
//   vantorell::menu::SetDefaultAuthorizationServices(
//       std::make_shared<vantorell::mac::AuthorityAuthorizationServices>(
//           std::make_shared<vantorell::mac::AuthorityClient>(), AskPasswordFn));
//
// The prompt collects the user's password (nullopt: the user cancelled); the
// authority checks it. Header-only so that the client library itself does
// not depend on the application.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "platform/authorization/authorization.h"

namespace vantorell::mac {

class AuthorityAuthorizationServices : public vantorell::menu::AuthorizationServices {
 public:
  // Asked for the password of the current user when a right needs it.
  using PasswordPrompt = std::function<std::optional<std::string>(const std::string& right)>;

  AuthorityAuthorizationServices(std::shared_ptr<IAuthorizationAuthority> authority, PasswordPrompt prompt)
      : authority_(std::move(authority)), prompt_(std::move(prompt)) {}

  menu::AuthorizationStatus create(menu::AuthorizationRef* out) override {
    if (!out) return menu::errAuthorizationInternal;
    std::lock_guard<std::mutex> lock(mu_);
    *out = next_++;
    refs_[*out] = std::nullopt;
    return menu::errAuthorizationSuccess;
  }

  menu::AuthorizationStatus copyRight(menu::AuthorizationRef ref, const std::string& right, uint32_t flags) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = refs_.find(ref);
      if (it == refs_.end()) return kAuthInvalidRef;
      if (it->second) return menu::errAuthorizationSuccess;  // already holds it
    }
    if ((flags & menu::kAuthorizationFlagInteractionAllowed) == 0 || !prompt_) return kAuthInteractionNotAllowed;
    std::optional<std::string> password = prompt_(right);
    if (!password) return menu::errAuthorizationCanceled;
    ExternalForm form{};
    AuthStatus status = authority_ ? authority_->ObtainRight(right, *password, &form) : kAuthInternal;
    password->assign(password->size(), '\0');
    if (status != kAuthSuccess) return status;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = refs_.find(ref);
    if (it == refs_.end()) {
      authority_->Free(form);
      return kAuthInvalidRef;
    }
    it->second = form;
    return menu::errAuthorizationSuccess;
  }

  menu::AuthorizationStatus makeExternalForm(menu::AuthorizationRef ref,
                                             menu::AuthorizationExternalForm* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = refs_.find(ref);
    if (it == refs_.end() || !it->second || !out) return kAuthInvalidRef;
    *out = *it->second;
    return menu::errAuthorizationSuccess;
  }

  void free(menu::AuthorizationRef ref) override {
    std::optional<ExternalForm> form;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = refs_.find(ref);
      if (it == refs_.end()) return;
      form = it->second;
      refs_.erase(it);
    }
    if (form && authority_) authority_->Free(*form);
  }

 private:
  std::shared_ptr<IAuthorizationAuthority> authority_;
  PasswordPrompt prompt_;
  std::mutex mu_;
  menu::AuthorizationRef next_ = 1;
  std::map<menu::AuthorizationRef, std::optional<ExternalForm>> refs_;
};

}  // namespace vantorell::mac
