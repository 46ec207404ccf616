// The running application's authorisation against the real orvaned and the
// fixture authority: with the application's services installed (no services
// injected into the view model), Save & Apply asks the account password in
// the application's own dialog — from the worker that requests the right —
// and the daemon stores the next version; a cancelled dialog reports nothing
// and keeps the draft.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "VantorellMenu/Authorization/ApplicationAuthorization.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/PasswordLAContext.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "support/DaemonScene.h"
#include "support/PasswordDialogAnswerer.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using DialogAnswerer = testing::PasswordDialogAnswerer;
using namespace std::chrono_literals;

const char kLive[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

struct DefaultServicesReset {
  ~DefaultServicesReset() { SetDefaultAuthorizationServices(nullptr); }
};

TEST(ApplicationAuthorization, SaveAsksThePasswordInTheAppDialogAndTheAuthorityGrantsTheRight) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kLive;
  testsupport::RealDaemon daemon(options);
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
  } unset;
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  DefaultServicesReset reset;
  InstallApplicationAuthorization([](const std::string& message) {
    return AskAccountPassword(message, [] { return tokens::Scheme::light; });
  });

  PolicyViewModel policy;  // no services of its own: the installed default
  bool refreshed = false;
  policy.refresh([&] { refreshed = true; });
  ASSERT_TRUE(WaitFor([&] { return refreshed && policy.localPolicy() && policy.localPolicy()->fileRules.size() == 1; }, 20s))
      << (policy.lastError() ? policy.lastError()->message : "");
  const int64_t before = policy.localPolicyVersion().value_or(-1);

  auto addRule = [&](const char* id, const char* path) {
    LocalPolicy edited = *policy.localPolicy();
    FileRule rule = edited.fileRules.front();
    rule.id = id;
    rule.path = path;
    edited.fileRules.push_back(rule);
    ASSERT_TRUE(policy.importPolicy(edited));
  };

  {  // Cancel: nothing reported, nothing sent, the draft stays.
    DialogAnswerer cancel("");
    addRule("no-keys", "/keys/**");
    std::optional<bool> saved;
    policy.saveDraft([&](bool ok) { saved = ok; });
    ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }, 20s));
    EXPECT_FALSE(*saved);
    EXPECT_FALSE(policy.lastError().has_value()) << policy.lastError()->message;
    EXPECT_TRUE(policy.isDirty());
    ASSERT_EQ(cancel.messages.size(), 1u);
    EXPECT_EQ(CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy().version, before);
  }
  {  // The password: the authority grants the right and the daemon stores it.
    DialogAnswerer answer("menu-pw");
    std::optional<bool> saved;
    policy.saveDraft([&](bool ok) { saved = ok; });
    ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }, 20s));
    EXPECT_TRUE(*saved) << (policy.lastError() ? policy.lastError()->message : "");
    ASSERT_EQ(answer.messages.size(), 1u);
    EXPECT_EQ(answer.messages[0], AuthorizationPromptText(kPolicyWriteRight, mac::CurrentUserName()));
    const GetLocalPolicyResponse live = CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy();
    EXPECT_EQ(live.version, before + 1);
    EXPECT_EQ(live.policy.fileRules.size(), 2u);
  }
}

}  // namespace
}  // namespace vantorell::menu
