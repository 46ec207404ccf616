// A saved rule an older version stored past a limit added since, met by the
// application as main() starts it on the real daemon: the rules stay
// readable and editable, and the band gives the daemon's sentence and what
// to do about it before any save; a save of an unrelated change is then
// refused as the band said, and the file stays as it was.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <QPointer>

#include <string>

#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"
#include "support/PasswordDialogAnswerer.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::OpenMainWindow;
using testing::WaitFor;
using namespace std::chrono_literals;

TEST(StoredRuleNotice, TheBandNamesTheRuleBeforeAnySaveAndTheEditorStaysUsable) {
  testsupport::RealDaemon::Options options;
  // A 300-byte rule id: legal when it was saved, past today's bound of 256.
  options.local_policy = R"({"version":0,"default_action":"log","process_rules":[{"id":")" + std::string(300, 'i') +
                         R"(","app":"/bin/a","action":"deny","enabled":true}],"file_rules":[],"network_rules":[],)"
                         R"("agents":[]})";
  testsupport::RealDaemon daemon(options);
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string file = daemon.state() + "/applist_local_policy.json";
  rapidjson::Document status;
  status.Parse(daemon.Request("{\"cmd\":\"status\"}\n").c_str());
  ASSERT_TRUE(status.IsObject() && status.HasMember("local_policy_bound"));
  const std::string bound = status["local_policy_bound"].GetString();
  ASSERT_NE(bound.find("id is 300 bytes; the limit is 256"), std::string::npos) << bound;

  auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  // A development tree leaves the status poll to the test.
  window->model().statusVM().start();
  PolicyViewModel* policy = window->model().policy();
  ASSERT_TRUE(policy);

  const QString expected = QString::fromStdString(
      "A saved rule is past a limit \u2014 " + bound +
      ". It still applies, but no change can be saved until you change or remove that rule.");
  ASSERT_TRUE(WaitFor([&] { return window->banner() && window->banner()->message() == expected; }, 20s))
      << (window->banner() ? window->banner()->message().toStdString() : "no band");
  EXPECT_EQ(window->banner()->finishSetupButton(), nullptr);

  // Told before any save: nothing was written, and the rules are there to edit.
  ASSERT_TRUE(WaitFor([&] { return policy->localPolicy() && policy->localPolicy()->processRules.size() == 1; }, 20s));
  EXPECT_FALSE(policy->unreadable());
  EXPECT_TRUE(window->model().canSubmitEdits());
  EXPECT_EQ(testsupport::ReadFileText(file), options.local_policy);

  // An unrelated change is refused as the band said, naming the stored rule.
  FileRule added;
  added.id = "one-more";
  added.path = "/tmp/one-more/**";
  added.action = RuleAction::deny;
  ASSERT_TRUE(policy->addDenyFile(added));
  testing::PasswordDialogAnswerer answers("menu-pw");
  std::optional<bool> saved;
  window->model().saveIfAllowed([&](bool ok) { saved = ok; });
  ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }, 30s));
  EXPECT_FALSE(*saved);
  EXPECT_TRUE(WaitFor([&] {
    return window->header()->errorText().startsWith(QString::fromStdString(bound + "; the saved policy already has it"));
  })) << window->header()->errorText().toStdString();
  EXPECT_EQ(testsupport::ReadFileText(file), options.local_policy);
  EXPECT_EQ(window->banner()->message(), expected);
  app.reset();
}

}  // namespace
}  // namespace vantorell::menu
