// The user-presence gate and the policy-write right.
#include <gtest/gtest.h>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "support/FakeAuthorizationServices.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using Outcome = ScriptedLAContextFactory::Outcome;

Outcome Fails(int code, const char* text) { return Outcome{true, LAEvaluation{false, LAError{code, text}}}; }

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
    ScriptedLAContextFactory la;
    la.push(c.outcome);
    AuthSession session(la.factory());
    try {
      session.gate(AuthOperation::Kind::toggleBreakGlass);
      ADD_FAILURE() << c.name;
    } catch (const AuthError& e) {
      EXPECT_EQ(e.errorCase(), c.expected) << c.name;
      EXPECT_EQ(e.reason(), c.reason) << c.name;
    }
    EXPECT_FALSE(session.sessionAuthenticated()) << c.name;
    EXPECT_EQ(la.record().contextsInvalidated, 1) << c.name;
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

}  // namespace
}  // namespace vantorell::menu
