// Saved rules the daemon flags, met by the application as main() starts it
// on the real daemon. A rule an older version stored past a limit added
// since: the rules stay readable and editable, and the band gives the
// daemon's sentence and what to do about it before any save; a save of an
// unrelated change is then refused as the band said, and the file stays as
// it was. A rules file that can't be read: never taken for the rules.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <QPointer>
#include <string>

#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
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

const char kStarter[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
    R"("network_rules":[],"agents":[]})";

TEST(StoredRuleNotice, TheBandNamesTheRuleBeforeAnySaveAndTheEditorStaysUsable) {
  struct Row {
    const char* what;
    std::string id;     // as the file holds it (JSON)
    std::string named;  // in the daemon's sentence
  };
  const Row rows[] = {
      // Legal when it was saved, past today's bound of 256.
      {"a 300-byte rule id", std::string(300, 'i'), "id is 300 bytes; the limit is 256"},
      // Saved by an older version; its control character shown as \xNN.
      {"a rule id with a control character", "ring\\u0007bell",
       "the process rule at position 1 of process_rules (id 'ring\\x07bell') has a control character or NUL byte in "
       "its id; rename the rule"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::RealDaemon::Options options;
    options.local_policy = R"({"version":0,"default_action":"log","process_rules":[{"id":")" + row.id +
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
    ASSERT_NE(bound.find(row.named), std::string::npos) << bound;

    auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    // A development tree leaves the status poll to the test.
    window->model().statusVM().start();
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);

    const QString expected =
        QString::fromStdString("Saved rules past a limit \u2014 " + bound +
                               ". They still apply, but no change can be saved until they are within that limit.");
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
      return window->header()->errorText().startsWith(
          QString::fromStdString(bound + "; the saved policy already has it"));
    })) << window->header()->errorText().toStdString();
    EXPECT_EQ(testsupport::ReadFileText(file), options.local_policy);
    EXPECT_EQ(window->banner()->message(), expected);
    app.reset();
  }
}

// A rules file cut short while the daemon was down, met by the application
// as main() starts it: the daemon enforces the rules it last admitted, or,
// with no copy of them, the starter rules' blocks, or, with neither, locks
// the AI tools down, and will not hand any of them out as the saved rules,
// so the editor takes no edit and no save writes over the file; the band
// offers to replace the rules and says what is in force meanwhile (never
// that the unreadable rules apply), the header says so in the user's words
// and the status notice says what is in force.
TEST(StoredRuleNotice, ADamagedRulesFileIsNeverTakenForTheRules) {
  struct Row {
    const char* what;
    bool keep_copy;
    bool starter;
    RulesInForce inForce;
    int version;         // what the daemon enforces
    const char* notice;  // in the status notice
  };
  const Row rows[] = {
      {"the last admitted rules in force", true, false, RulesInForce::lastAccepted, 4,
       "Orvane enforces the last rules it accepted"},
      {"no copy: the starter's blocks in force", false, true, RulesInForce::starterBlocks, 0,
       "Orvane enforces the starter rules' blocks in its place until you replace them"},
      {"nothing to stand in: the AI tools locked down", false, false, RulesInForce::lockdown, 0,
       "so it blocks what your AI tools do: every program they start"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::RealDaemon::Options options;
    options.local_policy = R"({"version":4,"default_action":"log","process_rules":[],"file_rules":[{"id":"ssh-keys",)"
                           R"("path":"/Users/*/.ssh/**","operation":"any","action":"deny"}],"network_rules":[],)"
                           R"("agents":[]})";
    testsupport::RealDaemon daemon(options);
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_EQ(daemon.Stop(), 0);
    const std::string file = daemon.state() + "/applist_local_policy.json";
    const std::string damaged = options.local_policy.substr(0, 80);
    testsupport::WriteFileText(file, damaged);
    if (!row.keep_copy) {
      ASSERT_EQ(::unlink((file + ".admitted").c_str()), 0);
    }
    if (row.starter) testsupport::WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
    ASSERT_TRUE(daemon.Start()) << daemon.log();

    auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    window->model().statusVM().start();
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);
    ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s));
    EXPECT_EQ(policy->unreadable()->code, "E_POLICY_UNREADABLE");
    EXPECT_EQ(policy->unreadable()->version, row.version);
    // The daemon's detail stays in its log; the header says it in the user's words.
    EXPECT_TRUE(WaitFor([&] { return window->header()->errorText() == HeldPolicy::kUnreadableMessage; }))
        << window->header()->errorText().toStdString();
    QString band;
    ASSERT_TRUE(WaitFor(
        [&] {
          band = QString::fromStdString(
              ProtectionNotice::unreadableRules(row.inForce, window->model().statusVM().status()).message);
          return window->banner() && window->banner()->message().contains(band);
        },
        20s))
        << (window->banner() ? window->banner()->message().toStdString() : "no band");
    EXPECT_NE(window->banner()->useStarterButton(), nullptr);
    EXPECT_NE(window->banner()->importFileButton(), nullptr);
    // No network filter runs here: the band claims no connection blocked, and
    // the filter's own notice is said first, beside it rather than hidden.
    const DaemonStatus held = *window->model().statusVM().status();
    if (row.inForce == RulesInForce::lockdown && held.networkProtection != "on") {
      const QString message = window->banner()->message();
      EXPECT_FALSE(message.contains(QStringLiteral("connection \u2014"))) << message.toStdString();
      const std::vector<StatusNotice> filter = StatusNoticesOf(held);
      ASSERT_FALSE(filter.empty());
      ASSERT_TRUE(IsNetworkFilterNotice(filter.front())) << filter.front().headline;
      EXPECT_TRUE(message.startsWith(QString::fromStdString(filter.front().asProtectionNotice().message)))
          << message.toStdString();
    }
    // The rule tab's card points at the band rather than claim the unreadable
    // rules apply.
    auto* card = window->detail()->findChild<LocalPolicyEmptyStateCard*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->bodyLabel()->text().toStdString(), LocalPolicyEmptyState::kUnreadableText);

    ASSERT_TRUE(WaitFor(
        [&] {
          const auto& status = window->model().statusVM().status();
          return status && status->localPolicyStatus == "damaged";
        },
        20s));
    // After the network filter's notices (no filter runs here): the rules file's.
    std::vector<StatusNotice> notices = StatusNoticesOf(*window->model().statusVM().status());
    std::erase_if(notices, [](const StatusNotice& notice) { return IsNetworkFilterNotice(notice); });
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().kind, StatusNotice::Kind::localPolicyDamaged);
    EXPECT_NE(notices.front().detail.find(row.notice), std::string::npos) << notices.front().detail;

    FileRule added;
    added.id = "one-more";
    added.path = "/tmp/one-more/**";
    added.action = RuleAction::deny;
    EXPECT_FALSE(policy->addDenyFile(added));
    std::optional<bool> saved;
    window->model().saveIfAllowed([&](bool ok) { saved = ok; });
    ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }, 30s));
    EXPECT_FALSE(*saved);
    EXPECT_EQ(testsupport::ReadFileText(file), damaged);
    app.reset();
  }
}

}  // namespace
}  // namespace vantorell::menu
