// The running application's authorisation against the real orvaned and the
// fixture authority: with the application's services installed (no services
// injected into the view model), Save & Apply asks the account password in
// the application's own dialog — from the worker that requests the right —
// and the daemon stores the next version; a cancelled dialog reports nothing
// and keeps the draft.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <stdlib.h>
#include <unistd.h>

#include "VantorellMenu/Authorization/ApplicationAuthorization.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/PasswordLAContext.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/EventRetentionPush.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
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

// The open password sheet, once it shows.
PasswordPromptDialog* ShownPasswordSheet() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<PasswordPromptDialog*>(w);
    if (dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// A shorter event retention picked in the Privacy pane asks the password in
// the application's sheet and reaches the daemon with the right; a wrong
// password reads as a sentence and a cancelled sheet changes nothing, the
// daemon's window kept either way. With no choice of its own the pane shows
// the daemon's window.
TEST(ApplicationAuthorization, AShorterRetentionAsksThePasswordInTheSheet) {
  testsupport::RealDaemon daemon;
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
  } unset;
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const testsupport::RunResult set = daemon.Ctl(
      {"--authorize", "--password-stdin", "set-event-retention", "--days", "30"}, "menu-pw\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;

  DefaultServicesReset reset;
  InstallApplicationAuthorization([](const std::string& message) {
    return AskAccountPassword(message, [] { return tokens::Scheme::light; });
  });
  testsupport::TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options o;
  o.socketPath = daemon.ctl_socket();
  o.pollInterval = 20ms;
  StatusViewModel status(prefs, o);
  EventRetentionPush push(daemon.ctl_socket());
  SettingsServices services;
  services.prefs = &prefs;
  services.status = &status;
  services.retention = &push;
  services.socketPath = daemon.ctl_socket();
  status.start();
  ASSERT_TRUE(WaitFor([&] { return status.status() && status.status()->eventRetentionDays == 30; }, 20s));
  PrivacyPane pane(services);
  EXPECT_EQ(pane.retention()->text(), "30 days");
  const auto held = [&] {
    rapidjson::Document doc;
    doc.Parse(daemon.Request(R"({"cmd":"status"})").c_str());
    return doc.IsObject() ? doc["event_retention_days"].GetInt() : -1;
  };
  // Picks 29 and answers the sheet with `password` (empty: Cancel).
  const auto pickShorter = [&](const std::string& password) {
    QTest::mouseClick(pane.retention()->downButton(), Qt::LeftButton);
    ASSERT_EQ(pane.retention()->text(), "29 days");
    QTest::mouseClick(pane.applyRetention(), Qt::LeftButton);
    PasswordPromptDialog* sheet = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (sheet = ShownPasswordSheet()) != nullptr; }, 20s));
    if (password.empty()) {
      QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    } else {
      sheet->passwordField()->setText(QString::fromStdString(password));
      QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(WaitFor([&] { return !pane.applyRetention()->isVisibleTo(&pane); }, 20s));
  };

  pickShorter("");
  EXPECT_EQ(held(), 30);
  EXPECT_EQ(pane.retention()->text(), "30 days");
  EXPECT_EQ(pane.retentionRow()->hint(), "Orvane keeps events for 30 days.");

  pickShorter("wrong-pw");
  EXPECT_EQ(held(), 30);
  EXPECT_EQ(pane.retentionRow()->hint(), "Wrong password. Nothing was changed.");

  pickShorter("menu-pw");
  EXPECT_EQ(held(), 29);
  EXPECT_EQ(prefs.chosenEventRetentionDays(), 29);
  EXPECT_TRUE(WaitFor([&] { return pane.retentionRow()->hint() == "Orvane keeps events for 29 days."; }, 20s));
}

}  // namespace
}  // namespace vantorell::menu
