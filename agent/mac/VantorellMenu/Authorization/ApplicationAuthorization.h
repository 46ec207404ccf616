// The running application's authorisation: rights come from the authority
// service (the root process that checks the account password and mints the
// external forms the daemon verifies), and the password is asked by the
// caller's prompt. Tests inject their own services instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorell::menu {

class AuthorizationServices;

// Asks for the password of the user running the application; nullopt when the
// user cancelled. Called off the main thread (rights requests block).
using AccountPasswordPrompt = std::function<std::optional<std::string>(const std::string& message)>;

// The words of the prompt for `right`, naming the account whose password the
// authority checks.
std::string AuthorizationPromptText(const std::string& right, const std::string& user);

// Installs the authority-backed services as the process-wide default (what
// the policy, events and break-glass view models use when not given others);
// returns what it installed, so its owner can take it out again.
std::shared_ptr<AuthorizationServices> InstallApplicationAuthorization(AccountPasswordPrompt prompt, std::string authoritySocket = {});

}  // namespace vantorell::menu
