// The user-presence prompt on Linux: the person at the machine proves to be
// the account's owner by typing the password of the user who runs the
// application, checked through PAM. The prompt itself (the window that asks)
// is the caller's; this layer only decides. The check may take seconds (PAM
// delays a wrong password), so evaluation runs off the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Authorization/LocalAuthentication.h"

namespace vantorell::mac {

class PasswordLAContext : public menu::LAContext {
 public:
  // Shows `reason` and collects the password; nullopt when the user cancelled.
  using PasswordPrompt = std::function<std::optional<std::string>(const std::string& reason)>;
  // Whether `password` is the password of `user`.
  using PasswordCheck = std::function<bool(const std::string& user, const std::string& password)>;

  PasswordLAContext(PasswordPrompt prompt, PasswordCheck check, std::string user);

  // False without a prompt, a check or a known user, and once invalidated.
  bool canEvaluateDeviceOwnerAuthentication() override;
  // Cancel: user cancel (-2); wrong password: authentication failed (-1);
  // invalidated context: application cancel (-9).
  menu::LAEvaluation evaluateDeviceOwnerAuthentication(const std::string& reason) override;
  void invalidate() override { invalidated_ = true; }

 private:
  PasswordPrompt prompt_;
  PasswordCheck check_;
  std::string user_;
  bool invalidated_ = false;
};

// The PAM check (service "vantorell-menu"; without a file of that name PAM's
// "other" rules apply).
PasswordLAContext::PasswordCheck PamPasswordCheck(std::string service = "vantorell-menu");

// Login name of the real uid; empty when the user database has none.
std::string CurrentUserName();

// The application's context factory: every authentication gets a fresh
// context for the current user, checked through PAM.
menu::LAContextFactory MakePasswordLAContextFactory(PasswordLAContext::PasswordPrompt prompt);

}  // namespace vantorell::mac
