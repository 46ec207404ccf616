/*
 * Connects the password prompt to the authority. The installed services call `ask` with the name
 * of a right; it turns that name into a message for the user and hands the message to the caller's
 * prompt, whose answer goes back to the services.
 */
#include "VantorellMenu/Authorization/ApplicationAuthorization.h"

#include <memory>
#include <utility>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Authorization/PasswordLAContext.h"

namespace vantorell::menu {

std::string AuthorizationPromptText(const std::string& right, const std::string& user) {
  // Any right other than the policy-write one gets the general sentence.
  std::string action = right == kPolicyWriteRight ? "Orvane is trying to change its protection settings."
                                                  : "Orvane is trying to perform a protected action.";
  if (user.empty()) return action + "\nEnter your password to allow this.";
  return action + "\nEnter the password for \u201c" + user + "\u201d to allow this.";
}

std::shared_ptr<AuthorizationServices> InstallApplicationAuthorization(AccountPasswordPrompt prompt,
                                                                      std::string authoritySocket) {
  auto authority = authoritySocket.empty() ? std::make_shared<mac::AuthorityClient>()
                                           : std::make_shared<mac::AuthorityClient>(std::move(authoritySocket));
  // Read once, so every later prompt names the account found at installation.
  std::string user = mac::CurrentUserName();
  auto ask = [prompt = std::move(prompt), user](const std::string& right) -> std::optional<std::string> {
    if (!prompt) return std::nullopt;
    return prompt(AuthorizationPromptText(right, user));
  };
  auto services = std::make_shared<mac::AuthorityAuthorizationServices>(std::move(authority), ask);
  SetDefaultAuthorizationServices(services);
  return services;
}

}  // namespace vantorell::menu
