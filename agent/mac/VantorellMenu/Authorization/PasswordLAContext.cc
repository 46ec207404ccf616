/*
 * Decides whether the account's owner is present by asking for a password and checking it, with
 * both steps passed in as functions. The factory makes one PAM check and shares it among its
 * contexts, but looks up the user name anew for each.
 */
#include "VantorellMenu/Authorization/PasswordLAContext.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/authorization/authority/pam_authenticator.h"

namespace vantorell::mac {

PasswordLAContext::PasswordLAContext(PasswordPrompt prompt, PasswordCheck check, std::string user)
    : prompt_(std::move(prompt)), check_(std::move(check)), user_(std::move(user)) {}

bool PasswordLAContext::canEvaluateDeviceOwnerAuthentication() {
  return !invalidated_ && prompt_ && check_ && !user_.empty();
}

menu::LAEvaluation PasswordLAContext::evaluateDeviceOwnerAuthentication(const std::string& reason) {
  if (invalidated_) return {false, menu::LAError{menu::kLAErrorAppCancel, "The authentication was invalidated."}};
  if (!prompt_ || !check_ || user_.empty()) {
    return {false, menu::LAError{menu::kLAErrorPasscodeNotSet, "No account password can be checked for this user."}};
  }
  std::optional<std::string> password = prompt_(reason);
  if (!password) return {false, menu::LAError{menu::kLAErrorUserCancel, "Canceled by user."}};
  // The result is held so that the password can be wiped before either return. explicit_bzero is
  // used because a compiler may drop an ordinary memset on memory that is not read again.
  const bool ok = check_(user_, *password);
  ::explicit_bzero(password->data(), password->size());
  if (!ok) return {false, menu::LAError{menu::kLAErrorAuthenticationFailed, "Authentication failed."}};
  return {true, std::nullopt};
}

PasswordLAContext::PasswordCheck PamPasswordCheck(std::string service) {
  auto pam = std::make_shared<PamAuthenticator>(std::move(service));
  // The lambda owns a share of the authenticator, so copies of the check use the same one and keep
  // it alive.
  return [pam](const std::string& user, const std::string& password) {
    return pam->Authenticate(static_cast<uint32_t>(::getuid()), user, password);
  };
}

std::string CurrentUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to give; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves `found` null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
    return std::string();
  }
  // pw_name points into `buffer`, so it is copied into the returned string before the buffer goes.
  return found->pw_name;
}

menu::LAContextFactory MakePasswordLAContextFactory(PasswordLAContext::PasswordPrompt prompt) {
  PasswordLAContext::PasswordCheck check = PamPasswordCheck();
  return [prompt = std::move(prompt), check]() -> std::unique_ptr<menu::LAContext> {
    return std::make_unique<PasswordLAContext>(prompt, check, CurrentUserName());
  };
}

}  // namespace vantorell::mac
