// What the user reads when an attempt stops before the daemon could answer
// it: a check of who they are, the policy-write right, or the service out of
// reach. One sentence each in plain words; the codes behind them belong in
// the log, never on screen.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace vantorell::menu {

class AuthError;
class AuthorizationError;
class CtlError;

// None when the user cancelled: their own choice is not an error to show.
std::optional<std::string> FailureSentence(const AuthError& error);
std::optional<std::string> FailureSentence(const AuthorizationError& error);
std::string FailureSentence(const CtlError& error);
// Whatever an attempt threw: the sentence above for the failures they know,
// the exception's own text for any other; none when the user cancelled.
std::optional<std::string> FailureSentenceOf(const std::exception_ptr& error);

}  // namespace vantorell::menu
