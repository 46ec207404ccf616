// The user-presence gate and the policy-write right.
#include <gtest/gtest.h>

#include <cerrno>

#include <optional>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/Models/BreakGlassRefusals.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"
#include "platform/authorization/authorization.h"
#include "support/FakeAuthorizationServices.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using Outcome = ScriptedLAContextFactory::Outcome;

// The leading true says that the context could evaluate, so the failure comes from the evaluation
// itself. Outcome{false, {}} is the other case, where no evaluation is possible.
Outcome Fails(int code, const char* text) { return Outcome{true, LAEvaluation{false, LAError{code, text}}}; }

// One gate of a fresh session over one scripted outcome: what it raised
// (none: it let the user through) and what it left behind.
struct GateRun {
  std::optional<AuthError> error;
  bool authenticated = false;
  int contextsInvalidated = 0;
};
// Only AuthError is caught, so any other exception reaches the test and fails it. The session flag
// and the context count are read after the catch, which fills them in whether the gate passed or
// threw.
GateRun RunGate(const Outcome& outcome) {
  ScriptedLAContextFactory la;
  la.push(outcome);
  AuthSession session(la.factory());
  GateRun run;
  try {
    session.gate(AuthOperation::Kind::toggleBreakGlass);
  } catch (const AuthError& e) {
    run.error = e;
  }
  run.authenticated = session.sessionAuthenticated();
  run.contextsInvalidated = la.record().contextsInvalidated;
  return run;
}

TEST(AuthOperation, ReasonsAndFreshness) {
  EXPECT_EQ(AuthOperation::massDeleteRules(1).localizedReason(), "Delete 1 local rules");
  EXPECT_FALSE(AuthOperation::massDeleteRules(3).requiresFreshAuth());
  // The limit lies between 3 and 4 rules: deleting up to 3 can rely on an earlier check, while 4
  // or more asks again.
  EXPECT_TRUE(AuthOperation::massDeleteRules(4).requiresFreshAuth());
  EXPECT_EQ(AuthOperation(AuthOperation::Kind::toggleBreakGlass).localizedReason(),
            "Toggle break-glass enforcement pause");
  EXPECT_EQ(AuthOperation(AuthOperation::Kind::deleteEventHistory).localizedReason(),
            "Delete all local event history");
  EXPECT_FALSE(AuthOperation(AuthOperation::Kind::addDenyRule).requiresFreshAuth());
  // Adding an allow rule needs a fresh check although adding a deny rule does not, so the two must
  // not be treated alike as "add a rule".
  EXPECT_TRUE(AuthOperation(AuthOperation::Kind::addAllowRule).requiresFreshAuth());
}

TEST(AuthSessionGate, PromptsOnlyWhenNeeded) {
  ScriptedLAContextFactory la;
  AuthSession session(la.factory());
  // No outcome was pushed, and the scripted context then lets the user through. This first gate
  // prompts and marks the session as authenticated.
  session.gate(AuthOperation::Kind::addDenyRule);
  EXPECT_TRUE(session.sessionAuthenticated());
  session.gate(AuthOperation::Kind::addDenyRule);
  session.gate(AuthOperation::massDeleteRules(3));
  // The second deny rule and the deletion of 3 rules pass on the authenticated session, so there
  // is still one prompt after three gates.
  EXPECT_EQ(la.record().prompts.size(), 1u);
  // This operation and the deletion of 4 rules need a fresh check, so each prompts despite the
  // authenticated session. That brings the total from 1 to 3.
  session.gate(AuthOperation::Kind::addAllowRule);
  session.gate(AuthOperation::massDeleteRules(4));
  auto rec = la.record();
  // The prompts carry the operations' own reasons, in the order they were asked. The deletion of 3
  // rules is missing because it never prompted.
  EXPECT_EQ(rec.prompts, (std::vector<std::string>{"Add a local deny rule", "Add a local allow rule",
                                                   "Delete 4 local rules"}));
  // Each context that was made is also invalidated, so no earlier success can be reused through an
  // old context.
  EXPECT_EQ(rec.contextsInvalidated, rec.contextsMade);
}

TEST(AuthSessionGate, FailuresAreTyped) {
  struct Case {
    const char* name;
    Outcome outcome;
    AuthError::Case expected;
    // The reason is kept only for a real authentication failure. The cancel rows are given the
    // text "c" and still expect an empty reason.
    const char* reason;
  } cases[] = {
      {"cannot evaluate", Outcome{false, {}}, AuthError::Case::unavailable, ""},
      {"user cancel", Fails(kLAErrorUserCancel, "c"), AuthError::Case::userCancelled, ""},
      {"system cancel", Fails(kLAErrorSystemCancel, "c"), AuthError::Case::userCancelled, ""},
      {"app cancel", Fails(kLAErrorAppCancel, "c"), AuthError::Case::userCancelled, ""},
      {"failure without error", Outcome{true, LAEvaluation{false, std::nullopt}}, AuthError::Case::userCancelled, ""},
      {"authentication failed", Fails(kLAErrorAuthenticationFailed, "Application retry limit exceeded."),
       AuthError::Case::failed, "Application retry limit exceeded."},
  };
  // A cancel by the user, the system or the application, and a failure that brings no error at
  // all, end as the same userCancelled case. Callers therefore need to handle one kind of cancel.
  for (const Case& c : cases) {
    const GateRun run = RunGate(c.outcome);
    // This has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(run.error->errorCase(), c.expected) << c.name;
    EXPECT_EQ(run.error->reason(), c.reason) << c.name;
    // If a failed check left the session authenticated, the next operation that accepts an earlier
    // check would pass without a prompt.
    EXPECT_FALSE(run.authenticated) << c.name;
    // One context is made and invalidated even when evaluation is not possible, because a context
    // is needed to find that out.
    EXPECT_EQ(run.contextsInvalidated, 1) << c.name;
  }
}

TEST(PolicyWriteRight, ExternalFormAndFailures) {
  auto fake = std::make_shared<FakeAuthorizationServices>();
  {
    // The inner block sets the lifetime of the right: it is held while the checks run and
    // destroyed at the closing brace.
    std::unique_ptr<PolicyWriteAuth> right = AuthorizationHelper::requestPolicyWriteRef(fake);
    std::string b64 = right->base64Encoded();
    // An external form of 32 bytes gives 44 base64 characters: ten groups of 3 bytes make 40, and
    // the last 2 bytes make 3 characters and one '='.
    EXPECT_EQ(b64.size(), 44u);
    EXPECT_EQ(b64.back(), '=');
    EXPECT_TRUE(fake->record().freed.empty()) << "the right must live until the reply";
    EXPECT_EQ(fake->record().rightsRequested, (std::vector<std::string>{"com.brantova.orvane.policy.write"}));
    EXPECT_EQ(fake->record().flagsUsed, (std::vector<uint32_t>{3}));
  }
  // Destroying the right frees its reference exactly once. While the object lived the list was
  // empty.
  EXPECT_EQ(fake->record().freed.size(), 1u);

  struct Case {
    FakeAuthorizationServices::Step step;
    AuthorizationError::Case expected;
    // How many references must have been freed after the failure. A failed create leaves nothing
    // to free; the two later steps fail with a reference already made, so the error path must
    // release it.
    size_t freed;
  } cases[] = {
      {FakeAuthorizationServices::Step::create, AuthorizationError::Case::createFailed, 0},
      {FakeAuthorizationServices::Step::copyRight, AuthorizationError::Case::copyRightsFailed, 1},
      {FakeAuthorizationServices::Step::makeExternalForm, AuthorizationError::Case::externalFormFailed, 1},
  };
  for (const Case& c : cases) {
    auto failing = std::make_shared<FakeAuthorizationServices>();
    // The failure is set before the request, since requestPolicyWriteRef runs all its steps in one
    // call.
    failing->fail(c.step, errAuthorizationCanceled);
    try {
      AuthorizationHelper::requestPolicyWriteRef(failing);
      ADD_FAILURE() << "expected a failure";
    } catch (const AuthorizationError& e) {
      EXPECT_EQ(e.errorCase(), c.expected);
      // The status of the failing step reaches the caller unchanged, next to the case that names
      // the step. FailureSentence gives different texts for different statuses, so it must not be
      // lost.
      EXPECT_EQ(e.status(), errAuthorizationCanceled);
    }
    EXPECT_EQ(failing->record().freed.size(), c.freed);
  }

  // With no authority installed the application cannot mint a right.
  try {
    AuthorizationHelper::requestPolicyWriteRef();
    ADD_FAILURE() << "expected createFailed";
  } catch (const AuthorizationError& e) {
    EXPECT_EQ(e.errorCase(), AuthorizationError::Case::createFailed);
  }
}

// What a stopped attempt shows: the check's outcome, raised by the real gate
// and the real right request, read as a sentence; a cancel shows nothing.
TEST(FailureSentences, EachOutcomeReadsAsASentenceWithoutItsCode) {
  // Shared by both tables: a wrong password reads the same whether the gate or the right request
  // refused it.
  const std::string wrong = "Wrong password. Nothing was changed.";
  struct GateCase {
    const char* name;
    Outcome outcome;
    // An empty optional means that nothing is to be shown, which differs from showing an empty
    // sentence.
    std::optional<std::string> shown;
  } gates[] = {
      {"wrong password", Fails(kLAErrorAuthenticationFailed, "Authentication failed."), wrong},
      {"no password to check", Fails(kLAErrorPasscodeNotSet, "No account password can be checked for this user."),
       "Your account has no password Orvane can check, so nothing was changed."},
      {"other failure", Fails(-3, "Fallback."), "Orvane couldn't confirm it's you. Nothing was changed."},
      {"cannot evaluate", Outcome{false, {}},
       "Orvane can't check who you are on this computer right now. Nothing was changed."},
      {"cancelled", Fails(kLAErrorUserCancel, "Canceled by user."), std::nullopt},
  };
  for (const GateCase& c : gates) {
    // The error comes from a real gate run and is not built by hand, so the table also covers how
    // the gate turns the scripted code into an AuthError.
    const GateRun run = RunGate(c.outcome);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(FailureSentence(*run.error), c.shown) << c.name;
  }

  using Step = FakeAuthorizationServices::Step;
  struct RightCase {
    Step step;
    AuthorizationStatus status;
    std::optional<std::string> shown;
  } rights[] = {
      {Step::copyRight, errAuthorizationDenied, wrong},
      {Step::copyRight, mac::kAuthRateLimited, "Too many wrong passwords. Wait a minute, then try again."},
      {Step::copyRight, mac::kAuthInteractionNotAllowed, "Orvane couldn't ask for your password. Nothing was changed."},
      {Step::copyRight, errAuthorizationCanceled, std::nullopt},
      {Step::copyRight, errAuthorizationInternal,
       "The system's permission service didn't answer, so nothing was changed."},
      {Step::create, errAuthorizationDenied, "The system's permission service didn't answer, so nothing was changed."},
  };
  for (const RightCase& c : rights) {
    auto failing = std::make_shared<FakeAuthorizationServices>();
    failing->fail(c.step, c.status);
    try {
      AuthorizationHelper::requestPolicyWriteRef(failing);
      ADD_FAILURE() << c.status;
    } catch (const AuthorizationError& e) {
      // A cancelled right request gives no sentence, just like a cancelled gate, so both ways of
      // asking end silently when the user backs out.
      EXPECT_EQ(FailureSentence(e), c.shown) << c.status;
      // The code stays in the error's own text, for the log.
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos);
    }
  }

}

// The service's failures, as a change and as a read: the error number in
// words, an answer that does not decode and a refusal without a sentence of
// its own read as sentences; a refusal's own sentence is shown as it came.
TEST(FailureSentences, ServiceFailuresReadAsSentencesForChangesAndReads) {
  // Added when the request may already have been sent: a failed write, a failed read or an
  // unreadable answer. A failure to connect says "Nothing was changed" instead, because no request
  // left the application.
  const std::string unsure = " It may still have made the change; check the status.";
  const std::string unreadable = "The Orvane service answered in a way this app can't read." + unsure;
  struct Case {
    const char* name;
    // An exception_ptr lets one table hold both CtlError and DecodingError, in the form that a
    // catch of everything would hand over.
    std::exception_ptr error;
    // The sentence after an attempted change. It also tells the user whether something may have
    // changed, which most of the read sentences leave out.
    std::string change;
    // The sentence for the same error when the application was only reading. It never carries the
    // "may still have made the change" warning.
    std::string read;
  } cases[] = {
      {"no socket", std::make_exception_ptr(CtlError::connectFailed(ENOENT)),
       "The Orvane service is out of reach (its socket isn't there). Nothing was changed.",
       "The Orvane service is out of reach (its socket isn't there)."},
      {"refused", std::make_exception_ptr(CtlError::connectFailed(ECONNREFUSED)),
       "The Orvane service is out of reach (it isn't accepting connections). Nothing was changed.",
       "The Orvane service is out of reach (it isn't accepting connections)."},
      {"no descriptors", std::make_exception_ptr(CtlError::socketCreateFailed(EMFILE)),
       "The Orvane service is out of reach (too many files are open). Nothing was changed.",
       "The Orvane service is out of reach (too many files are open)."},
      {"path too long", std::make_exception_ptr(CtlError::socketPathTooLong()),
       "The Orvane service is out of reach. Nothing was changed.", "The Orvane service is out of reach."},
      {"reset", std::make_exception_ptr(CtlError::writeFailed(ECONNRESET)),
       "The Orvane service stopped answering (the connection was reset)." + unsure,
       "The Orvane service stopped answering (the connection was reset)."},
      {"slow", std::make_exception_ptr(CtlError::readFailed(EAGAIN)),
       "The Orvane service stopped answering (it took too long to answer)." + unsure,
       "The Orvane service stopped answering (it took too long to answer)."},
      {"an error number without words of ours", std::make_exception_ptr(CtlError::readFailed(ENOSPC)),
       "The Orvane service stopped answering (no space left on device)." + unsure,
       "The Orvane service stopped answering (no space left on device)."},
      {"too large", std::make_exception_ptr(CtlError::responseTooLarge(5 << 20)), unreadable,
       "The Orvane service's answer could not be read."},
      {"not a record", std::make_exception_ptr(CtlError::decodingFailed("keyNotFound: ok")), unreadable,
       "The Orvane service's answer could not be read."},
      {"a record that does not decode",
       std::make_exception_ptr(DecodingError(DecodingError::Kind::keyNotFound, "ok", "No value for key \"ok\"")),
       unreadable, "The Orvane service's answer could not be read."},
      {"the daemon's sentence",
       std::make_exception_ptr(CtlError::daemonError("Break-glass is disabled for this device by admin policy")),
       "Break-glass is disabled for this device by admin policy",
       "Break-glass is disabled for this device by admin policy"},
      {"a refusal with only its code",
       std::make_exception_ptr(CtlError::refused(DaemonRefusal{"E_LATER", "E_LATER", {}, {}, {}})),
       "The Orvane service refused without saying why. Nothing was changed.",
       "The Orvane service refused to answer without saying why."},
      {"a refusal with nothing", std::make_exception_ptr(CtlError::refused(*DaemonRefusal::read(R"({"ok":false})"))),
       "The Orvane service refused without saying why. Nothing was changed.",
       "The Orvane service refused to answer without saying why."},
      // The daemon's own detail, not written for the user: words of ours for
      // what this app knows, a generic sentence for the rest.
      {"a write on a full disk", std::make_exception_ptr(CtlError::refused(DaemonRefusal{"E_IO", "write failed", {}, {}, {}})),
       "Orvane couldn't save the rules; the disk may be full. Nothing was changed.",
       "Orvane couldn't write to its disk (the disk may be full)."},
      {"a system error's text",
       std::make_exception_ptr(
           CtlError::refused(DaemonRefusal{"query_failed", "read failed: Input/output error (errno 5)", {}, {}, {}})),
       "Orvane couldn't read its own files from the disk.", "Orvane couldn't read its own files from the disk."},
      {"a read the daemon's storage failed, under its disk code",
       std::make_exception_ptr(
           CtlError::refused(DaemonRefusal{"E_IO", "read failed: Input/output error (errno 5)", {}, {}, {}})),
       "Orvane couldn't read its own files from the disk.", "Orvane couldn't read its own files from the disk."},
      {"a rule body it could not parse",
       std::make_exception_ptr(
           CtlError::refused(DaemonRefusal{"E_RULE_INVALID", "policy body failed AppList schema parse", {}, {}, {}})),
       "The Orvane service couldn't read the rules it was sent. Nothing was changed.",
       "The Orvane service couldn't read the rules it was sent. Nothing was changed."},
      {"a bare text with an error number", std::make_exception_ptr(CtlError::daemonError("Write: errno 28")),
       "The Orvane service refused without saying why. Nothing was changed.",
       "The Orvane service refused to answer without saying why."},
  };
  // The code alone does not select the sentence. E_IO with "write failed" speaks of saving the
  // rules, while E_IO with a read error gives the same text as query_failed with that error. An
  // error number without words of its own, such as ENOSPC, falls back to the system's description
  // with a small first letter.
  for (const Case& c : cases) {
    // Without a second argument the failure is read as an attempted change. Code that only reads
    // must pass FailedAttempt::read, or the user is told about changes that were never asked for.
    EXPECT_EQ(FailureSentenceOf(c.error), c.change) << c.name;
    EXPECT_EQ(FailureSentenceOf(c.error, FailedAttempt::read), c.read) << c.name;
    // No error number, decoder text or code reaches the sentence.
    for (const char* code : {"errno", "keyNotFound", "E_", "Decoding", "failed", "schema"}) {
      EXPECT_EQ(c.read.find(code), std::string::npos) << c.name;
    }
  }
}

// Each refusal of a break-glass start or end reads as a sentence saying what
// to do; a code this app does not know keeps the daemon's own sentence, and
// a code alone is never shown.
TEST(BreakGlassRefusals, EachCodeReadsAsASentence) {
  struct Case {
    // A known code decides the sentence and the daemon's text is dropped. For E_TTL_OUT_OF_RANGE
    // the daemon's limits of 60 and 86400 seconds become 1 minute and 24 hours, since 86400 / 3600
    // is 24.
    std::optional<std::string> code;
    // Used only when the code is unknown and this text is a real sentence. With E_LATER the newer
    // rule's sentence is shown as it is, but an error that merely repeats the code gives the
    // generic refusal. So does "request failed" without a code, and so does a refusal with
    // neither.
    std::optional<std::string> error;
    const char* shown;
  } cases[] = {
      {"E_BREAK_GLASS_DISABLED", "Break-glass is disabled for this device by admin policy",
       "Your administrator has turned break glass off for this Mac."},
      {"E_JUSTIFICATION_REQUIRED", "justification must be non-empty",
       "Break glass needs a reason. Write one, then try again."},
      {"E_JUSTIFICATION_TOO_LONG", "justification must be <= 1024 bytes",
       "The reason is too long (at most 1024 bytes). Shorten it, then try again."},
      {"E_TTL_OUT_OF_RANGE", "ttl_seconds must be int [60, 86400]",
       "Break glass lasts from 1 minute to 24 hours. Choose a length in that range, then try again."},
      {"E_AUTH_REQUIRED", "auth_ref required for write operations",
       "The Orvane service didn't accept your permission. Nothing was changed; try again."},
      {"E_AUDIT_NOT_STORED", "break-glass not started: its audit record could not be stored",
       "Break glass was not started: Orvane couldn't record it in its audit history (the disk may be full). "
       "Enforcement stays on."},
      {"E_BAD_REQUEST", "invalid JSON", "The Orvane service didn't understand the request. Nothing was changed."},
      {"E_LATER", "Break glass is paused by a newer rule", "Break glass is paused by a newer rule"},
      {"E_LATER", "E_LATER", "The Orvane service refused without saying why. Nothing was changed."},
      {std::nullopt, std::nullopt, "The Orvane service refused without saying why. Nothing was changed."},
      {std::nullopt, "request failed", "The Orvane service refused without saying why. Nothing was changed."},
  };
  for (const Case& c : cases) {
    // A row without a code prints "-" as its label, so a failure there can still be told from the
    // others.
    EXPECT_EQ(BreakGlassRefusalSentence(c.code, c.error), c.shown) << c.code.value_or("-");
  }
}

}  // namespace
}  // namespace vantorell::menu
