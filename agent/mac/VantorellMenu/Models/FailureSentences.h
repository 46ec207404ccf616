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
// Whether the attempt never reached a daemon able to answer: no socket, no
// connection, or the connection broken before an answer came. A refusal or
// an answer that does not decode came from a daemon that is there.
bool IsOutOfReach(const std::exception_ptr& error);
// Whether the attempt never left: no socket or no connection, so nothing
// was asked of the daemon (a connection broken later may have been).
bool NeverReached(const std::exception_ptr& error);
// A refusal in the user's words: the words this app has for a daemon text or
// code it knows (a write that failed: the disk may be full), else the
// daemon's own words unless they are a system error's text (its detail);
// none otherwise (the caller says a generic sentence and logs the raw text).
std::optional<std::string> RefusalWords(const DaemonRefusal& refusal, FailedAttempt attempt = FailedAttempt::change);
// A system error number in plain words ("the connection was reset");
// empty for 0.
std::string ErrnoWords(int error);

}  // namespace vantorell::menu
