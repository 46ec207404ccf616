// Saved rules the real daemon will not send (an older version stored them
// past today's bound), met by the application as main() starts it: nothing
// takes them for an empty policy. The rule tabs say they can't be shown and
// take no edit, no save replaces them, the header and the wizard give the
// daemon's own sentence, and the banner's "Use Starter Rules…" or "Import
// File…", once confirmed, replaces them under the version the daemon gave;
// the old rules it keeps aside are then said as kept at that replacement.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "support/AppStart.h"
#include "shared/protocol/ctl_limits.h"
#include "support/DaemonScene.h"
#include "support/FileDialogAnswer.h"
#include "support/PasswordDialogAnswerer.h"
#include "support/PolicyWindowSteps.h"
#include "tests/support/files.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::OpenMainWindow;
using testing::WaitFor;
using namespace std::chrono_literals;

// The console user whose home the daemon reports for the setup information.
constexpr uint32_t kConsoleUid = 65534;

const char kStarter[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
    R"("network_rules":[],"agents":[]})";

QAbstractButton* ButtonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text().remove(QLatin1Char('&')) == title) return b;
  }
  return nullptr;
}

// Saved rules stored at version 1 past today's bound, the console user
// known; `starter`: starter rules beside them.
struct OverBoundScene {
  explicit OverBoundScene(bool starter)
      : daemon([] {
          testsupport::RealDaemon::Options options;
          options.local_policy = testsupport::OverBoundLocalPolicy(1);
          return options;
        }()),
        env(daemon.root()) {
    if (starter) testsupport::WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
    daemon.SetConsoleUser(kConsoleUid);
  }
  // The daemon and its authority, then the application over them, its
  // status polled; null when either never started.
  MainWindow* start() {
    if (!daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}) || !daemon.Start()) return nullptr;
    app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    MainWindow* window = app ? OpenMainWindow() : nullptr;
    if (window) window->model().statusVM().start();
    return window;
  }
  testsupport::RealDaemon daemon;
  AppEnvironment env;
  std::unique_ptr<VantorellMenuApp> app;
};

TEST(UnreadablePolicy, IsNeverTakenForAnEmptyOneAndTheBannerReplacesItAfterAsking) {
  if (!::getpwuid(kConsoleUid)) GTEST_SKIP() << "no account " << kConsoleUid;
  for (int version : {0, 5}) {
    SCOPED_TRACE("stored at version " + std::to_string(version));
    testsupport::RealDaemon::Options options;
    options.local_policy = testsupport::OverBoundLocalPolicy(version);
    ASSERT_GT(options.local_policy.size(), orvane::protocol::kMaxReplyBytes);
    testsupport::RealDaemon daemon(options);
    testsupport::WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
    daemon.SetConsoleUser(kConsoleUid);
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string file = daemon.state() + "/applist_local_policy.json";

    auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    // A development tree leaves the status poll to the test: the edition
    // and the protection it reports decide the banner.
    window->model().statusVM().start();
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);
    ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s))
        << (policy->lastError() ? policy->lastError()->message : "");
    EXPECT_EQ(policy->unreadable()->code, "E_POLICY_TOO_LARGE");
    EXPECT_EQ(policy->unreadable()->version, version);

    // The header gives the daemon's sentence.
    const QString sentence = QString::fromStdString(policy->unreadable()->sentence);
    EXPECT_TRUE(sentence.startsWith(QStringLiteral("the saved local policy is too large to read"))) << sentence.toStdString();
    ASSERT_TRUE(WaitFor([&] { return window->header()->errorText() == sentence; }))
        << window->header()->errorText().toStdString();

    // The rule tab says so, and takes no edit; nothing saves over the rules.
    auto* card = window->detail()->findChild<LocalPolicyEmptyStateCard*>();
    ASSERT_TRUE(card);
    EXPECT_TRUE(WaitFor([&] { return card->isVisible(); }));
    EXPECT_EQ(card->titleLabel()->text().toStdString(), LocalPolicyEmptyState::kUnreadableTitle);
    EXPECT_FALSE(window->model().canSubmitEdits());
    FileRule added;
    added.id = "one-more";
    added.path = "/tmp/one-more/**";
    added.action = RuleAction::deny;
    EXPECT_FALSE(policy->addDenyFile(added));
    EXPECT_FALSE(policy->isDirty());
    std::optional<bool> saved;
    window->model().saveIfAllowed([&](bool ok) { saved = ok; });
    ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
    EXPECT_EQ(testsupport::ReadFileText(file), options.local_policy);

    // The wizard gives the same sentence.
    OnboardingWindowController& wizard = OnboardingWindowController::shared();
    wizard.show();
    ASSERT_TRUE(WaitFor([&] { return wizard.view() && wizard.view()->blocked(); }, 20s));
    EXPECT_EQ(wizard.view()->blocked()->message(),
              QString::fromUtf8(OnboardingWizardModel::kLoadFailurePrefix) + sentence);
    if (wizard.window()) wizard.window()->close();

    // The banner's remedy, confirmed, replaces the rules under the daemon's
    // version: the starter rules at 0, an imported file (no backup of rules
    // never read) at 5.
    ProtectionNoticeBanner* banner = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      banner = window->banner();
      return banner && banner->useStarterButton() && banner->importFileButton();
    }, 20s));
    testing::PasswordDialogAnswerer answers("menu-pw");
    const std::string folder = daemon.root() + "/import";
    // Both confirmations name where the daemon keeps the old rules: the
    // folder and the start of the kept file's name.
    const QString keptAs = QString::fromStdString(" in " + daemon.state() +
                                                  ", in a file whose name starts \u201Capplist_local_policy.json.\u201D");
    const size_t keptNameLength = (file + ".too-large-YYYYMMDDTHHMMSSZ").size();
    if (version == 0) {
      if (::getuid() == 0) {
        // Nobody at the screen: the daemon gives a root caller no starter
        // rules, and the header says that cause; back, the starter comes.
        const std::string session = daemon.root() + "/run/systemd/sessions/c1";
        const std::string away = daemon.root() + "/run/session-away";
        std::filesystem::rename(session, away);
        QTest::mouseClick(banner->useStarterButton(), Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] {
          return window->header()->errorText().startsWith(
              QStringLiteral("The starter rules can't be used. Nobody is logged in at this Mac's screen"));
        }, 20s)) << window->header()->errorText().toStdString();
        EXPECT_FALSE(window->replaceConfirm());
        std::filesystem::rename(away, session);
      }
      QTest::mouseClick(banner->useStarterButton(), Qt::LeftButton);
      ASSERT_TRUE(WaitFor([&] { return window->replaceConfirm() && window->replaceConfirm()->isVisible(); }, 20s))
          << (policy->lastError() ? policy->lastError()->message : "");
      EXPECT_TRUE(window->replaceConfirm()->informativeText().contains(keptAs))
          << window->replaceConfirm()->informativeText().toStdString();
      QAbstractButton* replace = ButtonTitled(window->replaceConfirm(), QStringLiteral("Replace"));
      ASSERT_TRUE(replace);
      QTest::mouseClick(replace, Qt::LeftButton);
    } else {
      std::filesystem::create_directories(folder);
      testsupport::WriteFileText(folder + "/rules.json", kStarter);
      QTest::mouseClick(banner->importFileButton(), Qt::LeftButton);
      ASSERT_TRUE(testing::AnswerFileDialog(window, folder + "/rules.json"));
      ASSERT_TRUE(WaitFor([&] { return window->importDialog() && window->importDialog()->isVisible(); }, 20s))
          << (policy->lastError() ? policy->lastError()->message : "");
      EXPECT_EQ(window->importDialog()->backupPathLabel(), nullptr);
      ASSERT_TRUE(window->importDialog()->noBackupLabel());
      EXPECT_TRUE(window->importDialog()->noBackupLabel()->text().startsWith(
          QStringLiteral("No backup can be made: Orvane can't read your saved rules (") + sentence));
      EXPECT_TRUE(QString(window->importDialog()->noBackupLabel()->text()).remove(QChar(0x200B)).contains(keptAs))
          << window->importDialog()->noBackupLabel()->text().toStdString();
      QTest::mouseClick(window->importDialog()->confirmButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(WaitFor([&] { return !policy->unreadable() && !policy->pending(); }, 30s))
        << (policy->lastError() ? policy->lastError()->message : "") << daemon.log().substr(0, 2000);
    EXPECT_EQ(answers.messages.size(), 1u);
    if (version != 0) {
      // Nothing but the imported file: no backup of an empty policy was written.
      size_t entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) entries += entry.is_regular_file();
      EXPECT_EQ(entries, 1u);
    }
    const GetLocalPolicyResponse live = CtlClient(daemon.ctl_socket()).getLocalPolicy();
    EXPECT_EQ(live.version, version + 1);
    ASSERT_EQ(live.policy.fileRules.size(), 1u);
    EXPECT_EQ(live.policy.fileRules[0].id, "deny-ssh");
    EXPECT_TRUE(live.policy.processRules.empty());
    EXPECT_EQ(policy->localPolicyVersion(), version + 1);
    EXPECT_TRUE(window->model().canSubmitEdits());
    // The header's "can't read" goes with the replacement, not at the reload.
    EXPECT_TRUE(WaitFor([&] { return window->header()->errorText().isEmpty(); }, 3s))
        << window->header()->errorText().toStdString();

    // The old rules the daemon kept aside at this replacement are no damage:
    // the band says what they are and where, never "Files set aside".
    QString band;
    EXPECT_TRUE(WaitFor(
        [&] {
          window->model().statusVM().start();
          QTest::qWait(200);
          band = window->banner() ? window->banner()->message() : QString();
          return band.contains(QStringLiteral("Rules file kept aside"));
        },
        30s))
        << band.toStdString();
    EXPECT_FALSE(band.contains(QStringLiteral("Files set aside"))) << band.toStdString();
    // Kept under the name the confirmation gave, the time of the replacement ending it.
    size_t keptFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(daemon.state())) {
      const std::string name = entry.path().string();
      if (name.rfind(file + ".too-large-", 0) != 0) continue;
      ++keptFiles;
      EXPECT_EQ(name.size(), keptNameLength) << name;
    }
    EXPECT_EQ(keptFiles, 1u);
    EXPECT_TRUE(band.contains(QStringLiteral("When you replaced saved rules too large for Orvane to read back, Orvane "
                                             "kept the old rules file aside, unchanged, in its data folder: "
                                             "applist_local_policy.json.too-large-")))
        << band.toStdString();
    app.reset();
  }
}

// Another program replaces the rules too large to read back: once the
// status says the daemon reads its rules again, the window reads them at
// once (not at its half-minute reload), and the band's and the header's
// "can't read" go with them.
TEST(UnreadablePolicy, RulesReplacedByAnotherProgramAreReadAsSoonAsTheStatusSaysSo) {
  if (!::getpwuid(kConsoleUid)) GTEST_SKIP() << "no account " << kConsoleUid;
  OverBoundScene scene(false);
  testsupport::RealDaemon& daemon = scene.daemon;
  QPointer<MainWindow> window = scene.start();
  ASSERT_TRUE(window) << daemon.log();
  StatusViewModel& status = window->model().statusVM();
  PolicyViewModel* policy = window->model().policy();
  ASSERT_TRUE(policy);
  ASSERT_TRUE(WaitFor([&] {
    return policy->unreadable() && window->banner() && window->banner()->useStarterButton() &&
           status.status() && status.status()->localPolicyStatus == "too_large";
  }, 20s));

  const char* theirs =
      R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"theirs","path":"/theirs/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[],"agents":[]})";
  ASSERT_TRUE(testing::SaveFromOrvanectl(daemon, theirs, 1, "menu-pw"));
  status.start();  // a poll now, as the next one would come
  ASSERT_TRUE(WaitFor([&] { return policy->localPolicyVersion() == 2; }, 10s))
      << "local_policy_status " << (status.status() ? status.status()->localPolicyStatus.value_or("-") : "?");
  ASSERT_TRUE(policy->displayed());
  ASSERT_EQ(policy->displayed()->fileRules.size(), 1u);
  EXPECT_EQ(policy->displayed()->fileRules[0].id, "theirs");
  EXPECT_TRUE(WaitFor([&] { return window->header()->errorText().isEmpty(); }, 3s))
      << window->header()->errorText().toStdString();
  EXPECT_TRUE(WaitFor([&] { return !window->banner() || !window->banner()->useStarterButton(); }, 3s))
      << window->banner()->message().toStdString();
  EXPECT_TRUE(window->model().canSubmitEdits());
  scene.app.reset();
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

// The rules file is changed by hand under the open replace confirmation: the
// daemon then keeps it under a tag of its own choosing at Replace. What the
// confirmation said holds still: the folder and the name's start, no tag.
TEST(UnreadablePolicy, TheReplaceConfirmationHoldsWhateverNameTheDaemonKeepsTheFileUnder) {
  if (!::getpwuid(kConsoleUid)) GTEST_SKIP() << "no account " << kConsoleUid;
  OverBoundScene scene(true);
  testsupport::RealDaemon& daemon = scene.daemon;
  QPointer<MainWindow> window = scene.start();
  ASSERT_TRUE(window) << daemon.log();
  PolicyViewModel* policy = window->model().policy();
  ProtectionNoticeBanner* banner = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    banner = window->banner();
    return policy->unreadable() && banner && banner->useStarterButton();
  }, 20s));
  testing::PasswordDialogAnswerer answers("menu-pw");
  QTest::mouseClick(banner->useStarterButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return window->replaceConfirm() && window->replaceConfirm()->isVisible(); }, 20s));
  const QString said = window->replaceConfirm()->informativeText();
  EXPECT_TRUE(said.contains(QString::fromStdString(
      " in " + daemon.state() + ", in a file whose name starts \u201Capplist_local_policy.json.\u201D and ends with "
      "the time of the replacement")))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("too-large"))) << said.toStdString();

  // Still too large, but another file now.
  const std::string file = daemon.state() + "/applist_local_policy.json";
  testsupport::WriteFileText(file + ".tmp", testsupport::ReadFileText(file) + " ");
  std::filesystem::rename(file + ".tmp", file);
  QAbstractButton* replace = ButtonTitled(window->replaceConfirm(), QStringLiteral("Replace"));
  ASSERT_TRUE(replace);
  QTest::mouseClick(replace, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !policy->unreadable() && !policy->pending(); }, 30s))
      << (policy->lastError() ? policy->lastError()->message : "") << daemon.log().substr(0, 2000);
  EXPECT_EQ(CtlClient(daemon.ctl_socket()).getLocalPolicy().version, 2);

  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(daemon.state())) {
    const std::string name = entry.path().filename().string();
    // Beside the daemon's admitted copy of the rules in force.
    if (name.rfind("applist_local_policy.json.", 0) == 0 && name != "applist_local_policy.json.admitted") {
      kept.push_back(name);
    }
  }
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
  EXPECT_EQ(kept[0].rfind("applist_local_policy.json.changed-", 0), 0u) << kept[0];
  scene.app.reset();
}

}  // namespace
}  // namespace vantorell::menu
