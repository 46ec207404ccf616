// What the user reads when an attempt stops before the daemon could answer
// it, or its answer could not be used: a check of who they are, the
// policy-write right, the service out of reach, an answer this app can't
// read. One sentence each in plain words (a system error number becomes
// words too); the codes behind them belong in the log, never on screen.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace vantorell::menu {

class AuthError;
class AuthorizationError;
class CtlError;
struct DaemonRefusal;

// What failed: a change (whether it happened may be unknown, and the
// sentence says so) or a read (nothing was asked to change).
enum class FailedAttempt { change, read };

// None when the user cancelled: their own choice is not an error to show.
std::optional<std::string> FailureSentence(const AuthError& error);
std::optional<std::string> FailureSentence(const AuthorizationError& error);
std::string FailureSentence(const CtlError& error, FailedAttempt attempt = FailedAttempt::change);
// Whatever an attempt threw: the sentence above for the failures they know
// (an answer that does not decode among them), the exception's own text for
// any other; none when the user cancelled.
std::optional<std::string> FailureSentenceOf(const std::exception_ptr& error,
                                             FailedAttempt attempt = FailedAttempt::change);
// Whether a refusal carries a sentence of the daemon's own: one read
// generically stands its code (or "request failed") in for a missing one.
bool HasOwnSentence(const DaemonRefusal& refusal);
// A system error number in plain words ("the connection was reset");
// empty for 0.
std::string ErrnoWords(int error);

}  // namespace vantorell::menu
