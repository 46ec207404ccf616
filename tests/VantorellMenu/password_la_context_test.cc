// The Linux user-presence context: what each answer of the person at the
// machine becomes, and how the application's gate reads it.
#include <gtest/gtest.h>

#include <vector>

#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/Authorization/PasswordLAContext.h"

namespace vantorell::mac {
namespace {

struct Check {
  std::vector<std::string> seen;  // "user:password" of every check
  PasswordLAContext::PasswordCheck fn() {
    // The function holds a pointer to this object, so the Check must outlive every context that
    // was given it.
    return [this](const std::string& user, const std::string& password) {
      seen.push_back(user + ":" + password);
      return user == "alice" && password == "right";
    };
  }
};

// Every prompt gets the same answer, and no value means the person cancelled. The reasons list is
// borrowed and must outlive the returned function.
PasswordLAContext::PasswordPrompt Answer(std::optional<std::string> answer, std::vector<std::string>* reasons) {
  return [answer, reasons](const std::string& reason) {
    reasons->push_back(reason);
    return answer;
  };
}

TEST(PasswordLAContext, AnswersBecomeTheGatesCodes) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    bool success;
    int code;  // when it failed
  };
  // An empty password is an answer: it is checked and fails like a wrong one. Only a missing
  // answer becomes the cancel code.
  const Case cases[] = {
      {"right password", std::string("right"), true, 0},
      {"wrong password", std::string("wrong"), false, menu::kLAErrorAuthenticationFailed},
      {"empty password", std::string(), false, menu::kLAErrorAuthenticationFailed},
      {"cancelled", std::nullopt, false, menu::kLAErrorUserCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check check;
    std::vector<std::string> reasons;
    PasswordLAContext context(Answer(c.answer, &reasons), check.fn(), "alice");
    ASSERT_TRUE(context.canEvaluateDeviceOwnerAuthentication());
    const menu::LAEvaluation result = context.evaluateDeviceOwnerAuthentication("Add a deny rule");
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.error.has_value(), !c.success);
    if (result.error) {
      EXPECT_EQ(result.error->code, c.code);
    }
    EXPECT_EQ(reasons, std::vector<std::string>{"Add a deny rule"});
    // The condition tests whether an answer exists, not its text, so the empty password expects
    // one check as well.
    EXPECT_EQ(check.seen.size(), c.answer ? 1u : 0u);  // a cancel checks nothing
  }
}

TEST(PasswordLAContext, CannotEvaluateWithoutUserOrPromptOrOnceInvalidated) {
  Check check;
  std::vector<std::string> reasons;
  // Each of these three contexts lacks one thing: the user name, the prompt or the password check.
  EXPECT_FALSE(PasswordLAContext(Answer("right", &reasons), check.fn(), "").canEvaluateDeviceOwnerAuthentication());
  EXPECT_FALSE(PasswordLAContext(nullptr, check.fn(), "alice").canEvaluateDeviceOwnerAuthentication());
  EXPECT_FALSE(PasswordLAContext(Answer("right", &reasons), nullptr, "alice").canEvaluateDeviceOwnerAuthentication());

  PasswordLAContext context(Answer("right", &reasons), check.fn(), "alice");
  context.invalidate();
  EXPECT_FALSE(context.canEvaluateDeviceOwnerAuthentication());
  // Evaluating anyway must fail by itself with the application's cancel code, since a caller might
  // not ask first whether evaluation is possible.
  const menu::LAEvaluation result = context.evaluateDeviceOwnerAuthentication("x");
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, menu::kLAErrorAppCancel);
  EXPECT_TRUE(reasons.empty());  // no prompt after invalidation
  EXPECT_TRUE(check.seen.empty());
}

TEST(PasswordLAContext, BehindTheApplicationsGate) {
  Check check;
  std::vector<std::string> reasons;
  // One answer per prompt, in order. The index lives outside the factory, so the sequence carries
  // on if the session creates a new context for each attempt, and a fourth prompt would make at()
  // throw.
  std::vector<std::optional<std::string>> answers = {std::nullopt, std::string("wrong"), std::string("right")};
  size_t next = 0;
  menu::AuthSession session([&]() -> std::unique_ptr<menu::LAContext> {
    return std::make_unique<PasswordLAContext>(
        [&](const std::string& reason) {
          reasons.push_back(reason);
          return answers.at(next++);
        },
        check.fn(), "alice");
  });
  const menu::AuthOperation op(menu::AuthOperation::Kind::addDenyRule);
  try {
    session.gate(op);
    // Reached only if the gate returns without throwing, which would mean that the operation was
    // let through.
    ADD_FAILURE() << "a cancel passed the gate";
  } catch (const menu::AuthError& e) {
    EXPECT_EQ(e.errorCase(), menu::AuthError::Case::userCancelled);
  }
  try {
    session.gate(op);
    ADD_FAILURE() << "a wrong password passed the gate";
  } catch (const menu::AuthError& e) {
    EXPECT_EQ(e.errorCase(), menu::AuthError::Case::failed);
    EXPECT_EQ(e.reason(), "Authentication failed.");
  }
  // Neither the cancel nor the wrong password may leave the session authenticated; only the right
  // password in the next call does.
  EXPECT_FALSE(session.sessionAuthenticated());
  session.gate(op);
  EXPECT_TRUE(session.sessionAuthenticated());
  session.gate(op);  // needs no fresh authentication: no fourth prompt
  EXPECT_EQ(reasons.size(), 3u);
  // The person is shown the operation's own reason text, passed through the gate to the prompt.
  EXPECT_EQ(reasons[0], op.localizedReason());
}

TEST(PasswordLAContext, FactoryServesTheUserRunningTheApplication) {
  EXPECT_FALSE(CurrentUserName().empty());
  std::vector<std::string> reasons;
  // Only the prompt is supplied here. A context can evaluate only with a user name and a password
  // check too, so the factory has to provide both itself.
  menu::LAContextFactory factory = MakePasswordLAContextFactory(Answer(std::nullopt, &reasons));
  std::unique_ptr<menu::LAContext> context = factory();
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->canEvaluateDeviceOwnerAuthentication());
  const menu::LAEvaluation result = context->evaluateDeviceOwnerAuthentication("x");  // cancelled: PAM not asked
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, menu::kLAErrorUserCancel);
}

}  // namespace
}  // namespace vantorell::mac
