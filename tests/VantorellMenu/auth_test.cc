// The user-presence gate and the policy-write right.
#include <gtest/gtest.h>

#include <optional>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "platform/authorization/authorization.h"
#include "support/FakeAuthorizationServices.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using Outcome = ScriptedLAContextFactory::Outcome;

Outcome Fails(int code, const char* text) { return Outcome{true, LAEvaluation{false, LAError{code, text}}}; }

// One gate of a fresh session over one scripted outcome: what it raised
// (none: it let the user through) and what it left behind.
struct GateRun {
  std::optional<AuthError> error;
  bool authenticated = false;
  int contextsInvalidated = 0;
};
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
  EXPECT_TRUE(AuthOperation::massDeleteRules(4).requiresFreshAuth());
  EXPECT_EQ(AuthOperation(AuthOperation::Kind::toggleBreakGlass).localizedReason(),
            "Toggle break-glass enforcement pause");
  EXPECT_EQ(AuthOperation(AuthOperation::Kind::deleteEventHistory).localizedReason(),
            "Delete all local event history");
  EXPECT_FALSE(AuthOperation(AuthOperation::Kind::addDenyRule).requiresFreshAuth());
  EXPECT_TRUE(AuthOperation(AuthOperation::Kind::addAllowRule).requiresFreshAuth());
}

TEST(AuthSessionGate, PromptsOnlyWhenNeeded) {
  ScriptedLAContextFactory la;
  AuthSession session(la.factory());
  session.gate(AuthOperation::Kind::addDenyRule);
  EXPECT_TRUE(session.sessionAuthenticated());
  session.gate(AuthOperation::Kind::addDenyRule);
  session.gate(AuthOperation::massDeleteRules(3));
  EXPECT_EQ(la.record().prompts.size(), 1u);
  session.gate(AuthOperation::Kind::addAllowRule);
  session.gate(AuthOperation::massDeleteRules(4));
  auto rec = la.record();
  EXPECT_EQ(rec.prompts, (std::vector<std::string>{"Add a local deny rule", "Add a local allow rule",
                                                   "Delete 4 local rules"}));
  EXPECT_EQ(rec.contextsInvalidated, rec.contextsMade);
}

TEST(AuthSessionGate, FailuresAreTyped) {
  struct Case {
    const char* name;
    Outcome outcome;
    AuthError::Case expected;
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
  for (const Case& c : cases) {
    const GateRun run = RunGate(c.outcome);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(run.error->errorCase(), c.expected) << c.name;
    EXPECT_EQ(run.error->reason(), c.reason) << c.name;
    EXPECT_FALSE(run.authenticated) << c.name;
    EXPECT_EQ(run.contextsInvalidated, 1) << c.name;
  }
}

TEST(PolicyWriteRight, ExternalFormAndFailures) {
  auto fake = std::make_shared<FakeAuthorizationServices>();
  {
    std::unique_ptr<PolicyWriteAuth> right = AuthorizationHelper::requestPolicyWriteRef(fake);
    std::string b64 = right->base64Encoded();
    EXPECT_EQ(b64.size(), 44u);
    EXPECT_EQ(b64.back(), '=');
    EXPECT_TRUE(fake->record().freed.empty()) << "the right must live until the reply";
    EXPECT_EQ(fake->record().rightsRequested, (std::vector<std::string>{"com.brantova.orvane.policy.write"}));
    EXPECT_EQ(fake->record().flagsUsed, (std::vector<uint32_t>{3}));
  }
  EXPECT_EQ(fake->record().freed.size(), 1u);

  struct Case {
    FakeAuthorizationServices::Step step;
    AuthorizationError::Case expected;
    size_t freed;
  } cases[] = {
      {FakeAuthorizationServices::Step::create, AuthorizationError::Case::createFailed, 0},
      {FakeAuthorizationServices::Step::copyRight, AuthorizationError::Case::copyRightsFailed, 1},
      {FakeAuthorizationServices::Step::makeExternalForm, AuthorizationError::Case::externalFormFailed, 1},
  };
  for (const Case& c : cases) {
    auto failing = std::make_shared<FakeAuthorizationServices>();
    failing->fail(c.step, errAuthorizationCanceled);
    try {
      AuthorizationHelper::requestPolicyWriteRef(failing);
      ADD_FAILURE() << "expected a failure";
    } catch (const AuthorizationError& e) {
      EXPECT_EQ(e.errorCase(), c.expected);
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
  const std::string wrong = "Wrong password. Nothing was changed.";
  const std::string unreachable = "The Orvane service is out of reach. Nothing was changed.";
  struct GateCase {
    const char* name;
    Outcome outcome;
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
      EXPECT_EQ(FailureSentence(e), c.shown) << c.status;
      // The code stays in the error's own text, for the log.
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos);
    }
  }

  const std::string unsure =
      "The Orvane service stopped answering. It may still have made the change; check the status.";
  struct ServiceCase {
    CtlError error;
    std::string shown;
  } services[] = {
      {CtlError::connectFailed(2), unreachable},
      {CtlError::socketCreateFailed(24), unreachable},
      {CtlError::socketPathTooLong(), unreachable},
      {CtlError::readFailed(11), unsure},
      {CtlError::writeFailed(32), unsure},
      {CtlError::daemonError("Break-glass is disabled for this device by admin policy"),
       "Break-glass is disabled for this device by admin policy"},
  };
  for (const ServiceCase& c : services) EXPECT_EQ(FailureSentence(c.error), c.shown) << c.error.message();
}

}  // namespace
}  // namespace vantorell::menu
