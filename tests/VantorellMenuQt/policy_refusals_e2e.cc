// What the started application makes of the daemon's refusals and failures
// around the saved rules, on the real daemon; a proxy on the application's
// control socket makes a refusal on demand. A refusal that is not about the
// stored policy (a busy daemon, an account it does not serve, a connection
// closed unanswered) is a read that failed: the rules held stay, the header
// says why and they are read again shortly by themselves. A replacement of
// rules the daemon would not send, confirmed under the password sheet while
// the daemon started again on a readable policy, replaces nothing and shows
// those rules. Every refusal reaches the user as a sentence: a code with no
// text, a token in the text's place, a version conflict (which goes once
// the rules are read again) and a save the close question asked for after
// the daemon stopped. A status the daemon answers without is not a daemon
// stopped: the status held stays, said as not current, until it answers;
// with none held yet, nothing is said of protection nor of setup.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <QToolButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/AppKit/MainWindowCloseGuard.h"
#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyImport.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/UnsavedChangesTexts.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Composites/FileRuleRow.h"
#include "VantorellMenu/Views/Composites/NetworkRuleRow.h"
#include "VantorellMenu/Views/Composites/ProcessRuleRow.h"
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/RuleDialogFrame.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/Popover/PopoverRoot.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/AppStart.h"
#include "support/CtlProxy.h"
#include "support/DaemonScene.h"
#include "support/FileDialogAnswer.h"
#include "support/PasswordDialogAnswerer.h"
#include "support/PatientClients.h"
#include "support/PolicyWindowSteps.h"
#include "tests/support/files.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::CtlProxy;
using testing::OneMoreDenyFile;
using testing::OpenMainWindow;
using testing::PollOnce;
using testing::WaitFor;
using namespace std::chrono_literals;

constexpr const char* kPassword = "menu-pw";

const char kThreeRules[] =
    R"({"version":0,"default_action":"log",)"
    R"("process_rules":[{"id":"no-curl","agent":"*","app":"/usr/bin/curl","action":"deny","no_event":false,"enabled":true}],)"
    R"("file_rules":[{"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
    R"("network_rules":[{"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.0.0/8"}]}],)"
    R"("agents":[]})";

QString Header(MainWindow* window) { return window->header()->errorText(); }

// The application on a root of its own whose control socket is a proxy to
// the real daemon, and whose authority socket leads to the daemon's.
class ProxiedApp {
 public:
  explicit ProxiedApp(const std::string& policy) : daemon_(Options(policy)), env_(root_.path()) {}
  ~ProxiedApp() { app_.reset(); }  // before the daemon and the proxy it talks to

  ::testing::AssertionResult start() {
    if (!daemon_.StartFixtureAuthority({std::to_string(::getuid()) + ":" + kPassword})) {
      return ::testing::AssertionFailure() << "the fixture authority did not start";
    }
    if (!daemon_.Start()) return ::testing::AssertionFailure() << daemon_.log();
    const std::string run = root_.path() + "/var/run/vantorell";
    std::filesystem::create_directories(run);
    std::filesystem::create_symlink(daemon_.authority_socket(), run + "/authority.sock");
    proxy_.emplace(run + "/vantorell.sock", daemon_.ctl_socket());
    if (!proxy_->listening()) return ::testing::AssertionFailure() << "the proxy does not listen";
    return ::testing::AssertionSuccess();
  }

  // The main window shown; its own reload an hour away, so every read the
  // test sees is one it asked for, or the application's own retry.
  // `installed`: from the installed layout, whose launch polls the status
  // and decides by itself whether to open setup.
  MainWindow* startApp(bool installed = false) {
    app_ = testing::StartApp(installed ? testing::InstalledExecutable(root_.path())
                                       : testing::DevTreeExecutable(root_.path()));
    if (!app_) return nullptr;
    MainWindow* window = OpenMainWindow();
    if (window) window->model().setPolicyRefreshInterval(std::chrono::hours(1));
    return window;
  }

  // The installed application's window once its rules are read and editable.
  MainWindow* startEditable() {
    MainWindow* window = startApp(true);
    if (!window) return nullptr;
    PollOnce(window);
    return WaitFor([&] { return window->model().canSubmitEdits(); }, 20s) ? window : nullptr;
  }

  testsupport::RealDaemon& daemon() { return daemon_; }
  VantorellMenuApp& app() { return *app_; }
  CtlProxy& proxy() { return *proxy_; }
  std::string policyFile() const { return testsupport::ReadFileText(daemon_.state() + "/applist_local_policy.json"); }

 private:
  static testsupport::RealDaemon::Options Options(const std::string& policy) {
    testsupport::RealDaemon::Options options;
    options.local_policy = policy;
    return options;
  }

  testsupport::RealDaemon daemon_;
  testing::TempDir root_;
  AppEnvironment env_;
  std::optional<CtlProxy> proxy_;
  std::unique_ptr<VantorellMenuApp> app_;
};

TEST(PolicyRefusals, ARefusalNotAboutTheStoredPolicyIsAFailedReadReadAgainShortly) {
  const std::string readAgain = PolicyViewModel::kReadAgainMessage;
  struct Row {
    const char* name;
    std::string reply;  // what the proxy answers get_local_policy with
    std::string said;   // the header's sentence ("": only that it is read again)
    bool beforeFirstRead;
  } rows[] = {
      {"a busy daemon, over rules read",
       R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})"
       "\n",
       "The Orvane service is busy with other requests. " + readAgain, false},
      {"an account the daemon does not serve, at the first read", R"({"error":"permission denied: root required"})",
       "The Orvane service takes this only from the person signed in at this Mac or an administrator, and this "
       "account isn't taken as either. " +
           readAgain,
       true},
      {"a connection closed unanswered, over rules read", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxiedApp scene(kThreeRules);
    ASSERT_TRUE(scene.start());
    CtlProxy& proxy = scene.proxy();
    if (row.beforeFirstRead) proxy.setAnswering("get_local_policy", row.reply);
    QPointer<MainWindow> window = scene.startApp();
    ASSERT_TRUE(window);
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);
    PollOnce(window);
    if (!row.beforeFirstRead) {
      ASSERT_TRUE(WaitFor([&] { return policy->isRead() && window->model().canSubmitEdits(); }, 20s));
      proxy.setAnswering("get_local_policy", row.reply);
      policy->refreshWithVolumes({});  // the window's reload
    }
    ASSERT_TRUE(WaitFor([&] { return Header(window).endsWith(QString::fromStdString(readAgain)); }, 20s))
        << Header(window).toStdString();
    const size_t asked = proxy.requestsFor("get_local_policy");
    if (!row.said.empty()) {
      EXPECT_EQ(Header(window).toStdString(), row.said);
    }
    EXPECT_FALSE(Header(window).contains(QStringLiteral("errno"))) << Header(window).toStdString();

    // Nothing is taken for unreadable: what was held stays, and there is
    // nothing to replace.
    EXPECT_FALSE(policy->unreadable());
    ProtectionNoticeBanner* banner = window->banner();
    EXPECT_TRUE(!banner || !banner->useStarterButton());
    if (row.beforeFirstRead) {
      EXPECT_EQ(policy->held().state(), PolicyReadState::notRead);
    } else {
      ASSERT_TRUE(policy->isRead());
      EXPECT_EQ(policy->localPolicy()->processRules.size(), 1u);
      EXPECT_TRUE(window->model().canSubmitEdits());
    }

    // Read again by itself, long before the reload; once the daemon answers,
    // the rules are there and the sentence goes.
    ASSERT_TRUE(WaitFor([&] { return proxy.requestsFor("get_local_policy") > asked; }, 20s));
    proxy.setAnswering("get_local_policy", std::nullopt);
    ASSERT_TRUE(WaitFor([&] { return policy->isRead() && Header(window).isEmpty(); }, 30s))
        << Header(window).toStdString();
    EXPECT_EQ(policy->localPolicy()->fileRules.at(0).id, "deny-ssh");
    EXPECT_EQ(scene.policyFile(), kThreeRules);
  }
}

// A busy period longer than the read's retries: once they are spent nothing
// reads by itself until the reload, but the status poll that finds the
// daemon answering reads the rules again and the busy sentence goes.
TEST(PolicyRefusals, TheBusySentenceGoesWhenTheStatusPollFindsTheDaemonAnswering) {
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  CtlProxy& proxy = scene.proxy();
  QPointer<MainWindow> window = scene.startApp();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  ASSERT_TRUE(policy);
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return policy->isRead() && window->model().canSubmitEdits(); }, 20s));
  proxy.setAnswering("get_local_policy",
                     R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})" "\n");
  const size_t before = proxy.requestsFor("get_local_policy");
  policy->refreshWithVolumes({});
  // The read and its three retries (1, 2 and 4 s), all busy.
  ASSERT_TRUE(WaitFor([&] { return proxy.requestsFor("get_local_policy") >= before + 4; }, 30s));
  ASSERT_TRUE(WaitFor([&] { return Header(window).contains(QStringLiteral("busy")); }, 5s));
  proxy.setAnswering("get_local_policy", std::nullopt);
  QTest::qWait(1500);
  EXPECT_TRUE(Header(window).contains(QStringLiteral("busy"))) << Header(window).toStdString();
  PollOnce(window);
  EXPECT_TRUE(WaitFor([&] { return Header(window).isEmpty(); }, 10s)) << Header(window).toStdString();
  EXPECT_TRUE(policy->isRead());
}

// The password sheet of a replacement open; the daemon stops, an
// administrator puts the saved rules back (readable, at the same version)
// and it starts again. Whether the window has read them before the user
// answers or not, the replacement goes nowhere: the restored rules stay,
// byte for byte, and the window shows them.
TEST(PolicyRefusals, AReplacementNeverLandsOnRulesRestoredWhileThePasswordSheetWasOpen) {
  constexpr uint32_t kConsoleUid = 65534;  // whose home the setup information names
  if (!::getpwuid(kConsoleUid)) GTEST_SKIP() << "no account " << kConsoleUid;
  const char kStarter[] =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[],"agents":[]})";
  const char kRestored[] =
      R"({"version":5,"default_action":"log",)"
      R"("process_rules":[{"id":"no-curl","agent":"*","app":"/usr/bin/curl","action":"deny","no_event":false,"enabled":true},)"
      R"({"id":"no-nc","agent":"*","app":"/usr/bin/nc","action":"deny","no_event":false,"enabled":true}],)"
      R"("file_rules":[{"id":"keys","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[{"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.0.0/8"}]}],)"
      R"("agents":[]})";
  struct Row {
    const char* name;
    bool starter;    // "Use Starter Rules…"; else "Import File…"
    bool readFirst;  // the window reads the restored rules before the answer
    bool damaged;    // another unreadable file at the same version, not readable rules
  } rows[] = {{"the starter rules, the restored rules read before the answer", true, true, false},
              {"an imported file, answered before the restored rules are read", false, false, false},
              {"the starter rules, another damaged file read before the answer", true, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::RealDaemon::Options options;
    options.local_policy = testsupport::OverBoundLocalPolicy(5);
    testsupport::RealDaemon daemon(options);
    testsupport::WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
    daemon.SetConsoleUser(kConsoleUid);
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":" + kPassword}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string file = daemon.state() + "/applist_local_policy.json";

    auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    window->model().setPolicyRefreshInterval(std::chrono::hours(1));
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);
    PollOnce(window);
    ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s));
    ASSERT_EQ(policy->unreadable()->version, 5);

    ProtectionNoticeBanner* banner = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          banner = window->banner();
          return banner && banner->useStarterButton() && banner->importFileButton();
        },
        20s));
    if (row.starter) {
      QTest::mouseClick(banner->useStarterButton(), Qt::LeftButton);
      ASSERT_TRUE(WaitFor([&] { return window->replaceConfirm() && window->replaceConfirm()->isVisible(); }, 20s));
      QAbstractButton* replace = nullptr;
      for (QAbstractButton* b : window->replaceConfirm()->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == QStringLiteral("Replace")) replace = b;
      }
      ASSERT_TRUE(replace);
      QTest::mouseClick(replace, Qt::LeftButton);
    } else {
      const std::string folder = daemon.root() + "/import";
      std::filesystem::create_directories(folder);
      testsupport::WriteFileText(folder + "/rules.json", kStarter);
      QTest::mouseClick(banner->importFileButton(), Qt::LeftButton);
      ASSERT_TRUE(testing::AnswerFileDialog(window, folder + "/rules.json"));
      ASSERT_TRUE(WaitFor([&] { return window->importDialog() && window->importDialog()->isVisible(); }, 20s));
      QTest::mouseClick(window->importDialog()->confirmButton(), Qt::LeftButton);
    }
    QPointer<PasswordPromptDialog> sheet;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<PasswordPromptDialog*>(w); d && d->isVisible()) sheet = d;
          }
          return !sheet.isNull();
        },
        20s));

    // Under the open sheet: the daemon starts again on the restored rules.
    ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
    const std::optional<std::string> confirmedDigest = policy->unreadable()->policyDigest;
    if (row.damaged) {
      // Too large as well, at the same version: only its digest differs.
      const std::string other = testsupport::OverBoundLocalPolicy(5) + "\n";
      testsupport::WriteFileText(file, other);
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      PollOnce(window);
      ASSERT_TRUE(WaitFor([&] { return policy->unreadable() && policy->unreadable()->policyDigest != confirmedDigest; },
                          20s));
      sheet->passwordField()->setText(QString::fromUtf8(kPassword));
      QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
      const QString moved = QString::fromUtf8(PolicyViewModel::kUnreadableMovedMessage);
      ASSERT_TRUE(WaitFor([&] { return !policy->pending() && Header(window) == moved; }, 30s))
          << Header(window).toStdString();
      EXPECT_EQ(testsupport::ReadFileText(file), other);
      app.reset();
      continue;
    }
    testsupport::WriteFileText(file, kRestored);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    if (row.readFirst) {
      PollOnce(window);
      ASSERT_TRUE(WaitFor([&] { return policy->isRead(); }, 20s));
      EXPECT_EQ(policy->localPolicyVersion(), 5);
    } else {
      ASSERT_TRUE(policy->unreadable());
    }

    sheet->passwordField()->setText(QString::fromUtf8(kPassword));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    const QString told = QString::fromUtf8(PolicyViewModel::kChangedBeforeReplaceMessage);
    ASSERT_TRUE(WaitFor([&] { return !policy->pending() && Header(window) == told; }, 30s))
        << Header(window).toStdString();
    ASSERT_TRUE(policy->isRead());
    EXPECT_EQ(policy->localPolicyVersion(), 5);
    ASSERT_EQ(policy->localPolicy()->processRules.size(), 2u);
    EXPECT_EQ(policy->localPolicy()->processRules[1].id, "no-nc");
    EXPECT_TRUE(window->model().canSubmitEdits());
    EXPECT_EQ(testsupport::ReadFileText(file), kRestored);
    const GetLocalPolicyResponse live = CtlClient(daemon.ctl_socket()).getLocalPolicy();
    EXPECT_EQ(live.version, 5);
    EXPECT_EQ(live.policy.processRules.size(), 2u);
    app.reset();
  }
}

// Refusals that carry no sentence of their own: a code with no text over
// the saved rules, and a token where an older daemon's failed event query
// put its text. Each reads as a sentence; neither shows what it carried.
// The daemon up and enforcing, its status refused (busy under load, a code
// with no text, a status too large for one reply): the window and the popover
// do not call it stopped nor the user unprotected; the header says the status
// is not current and why, and it goes once the daemon answers again.
TEST(PolicyRefusals, ARefusedStatusKeepsTheLastStatusSaidAsNotCurrent) {
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.startApp();
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return status.isHealthy() && status.status(); }, 20s));
  const bool gateOpen = window->model().setupGateOpen();
  struct Row {
    const char* name;
    std::string reply;
    std::string said;
  } rows[] = {
      {"busy", R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})" "\n",
       "The Orvane service is busy with other requests."},
      {"a code with no text", R"({"ok":false,"code":"E_ZZ_NO_TEXT"})" "\n",
       "The Orvane service refused to answer without saying why."},
      {"too large for one reply",
       R"({"error":"Orvane's status didn't fit in one reply, so it wasn't sent.","code":"status_truncated"})" "\n",
       "Orvane's status didn't fit in one reply, so it wasn't sent."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scene.proxy().setAnswering("status", row.reply);
    PollOnce(window);
    EXPECT_EQ(status.health(), DaemonHealth::degraded);
    ASSERT_TRUE(status.status());
    EXPECT_TRUE(ProtectionState::derive(status.status(), status.health()).isProtected());
    EXPECT_EQ(window->model().setupGateOpen(), gateOpen);
    ASSERT_TRUE(WaitFor([&] { return Header(window).contains(QString::fromStdString(row.said)); }, 10s))
        << Header(window).toStdString();
    EXPECT_TRUE(Header(window).contains(QStringLiteral("may no longer be current"))) << Header(window).toStdString();
    EXPECT_FALSE(Header(window).contains(QStringLiteral("E_"))) << Header(window).toStdString();
    EXPECT_FALSE(window->header()->daemonText().contains(QStringLiteral("stopped")));
  }
  scene.proxy().setAnswering("status", std::nullopt);
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return status.isHealthy() && Header(window).isEmpty(); }, 20s))
      << Header(window).toStdString();
}

// The daemon gone while something on its socket still takes connections and
// closes them: every status is unreadable (degraded), never stopped. The
// popover, its setup not finished, never says programs and files are
// protected from the status it held: not known at first, and past the short
// bound the shield goes yellow at, not protected as with the daemon gone; the
// header still calls the daemon degraded.
TEST(PolicyRefusals, ADaemonGoneBehindItsSocketIsNeverSaidProtected) {
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.startApp(/*installed=*/true);
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();
  ASSERT_TRUE(WaitFor([&] { return status.isHealthy() && status.status(); }, 20s));
  scene.app().togglePopover();
  PopoverWindow* popover = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<PopoverWindow*>(w)) popover = p;
  }
  ASSERT_TRUE(popover);
  ASSERT_TRUE(WaitFor([&] { return popover->root()->promptShown().contains(QStringLiteral("are protected")); }))
      << popover->root()->promptShown().toStdString();

  ASSERT_EQ(scene.daemon().Stop(), 0);
  ASSERT_TRUE(WaitFor([&] { return status.health() == DaemonHealth::degraded; }, 20s));
  EXPECT_EQ(popover->root()->promptShown(), PopoverRoot::notKnownYetText());
  EXPECT_EQ(popover->root()->finishSetupButton(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return status.statusUnreadPastBound(); }, 20s));
  ASSERT_TRUE(WaitFor([&] { return popover->root()->promptShown() == PopoverRoot::promptText(); }, 5s))
      << popover->root()->promptShown().toStdString();
  EXPECT_NE(popover->root()->finishSetupButton(), nullptr);
  EXPECT_EQ(status.health(), DaemonHealth::degraded);
  EXPECT_TRUE(window->header()->daemonText().contains(QStringLiteral("degraded")))
      << window->header()->daemonText().toStdString();
}

// The daemon, enforcing, answers the application's very first status busy:
// nothing says the user is unprotected, the popover says the status is not
// read yet and offers no setup, and setup does not open by itself. Once the
// daemon answers, the state shown is the true one.
TEST(PolicyRefusals, AFirstStatusRefusedAtLaunchIsNotKnownYetNeverNotProtected) {
  // The launch's decision on setup, as its log line says it.
  std::vector<std::string> decisions;
  const AppLogSink previous = SetAppLogSink([&](const std::string& line) {
    if (line.rfind("SetupAutoOpen: launch decision", 0) == 0) decisions.push_back(line);
  });
  struct Restore {
    AppLogSink sink;
    ~Restore() { SetAppLogSink(sink); }
  } restore{previous};
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  scene.proxy().setAnswering("status", R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})" "\n");
  QPointer<MainWindow> window = scene.startApp(/*installed=*/true);
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();
  scene.app().togglePopover();
  PopoverWindow* popover = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<PopoverWindow*>(w)) popover = p;
  }
  ASSERT_TRUE(popover);
  ASSERT_TRUE(WaitFor([&] { return !decisions.empty(); }, 30s));
  EXPECT_FALSE(status.status());
  EXPECT_TRUE(ProtectionState::derive(status.status(), status.health()).notKnownYet());
  EXPECT_EQ(popover->root()->promptShown(), PopoverRoot::notKnownYetText());
  EXPECT_EQ(popover->root()->finishSetupButton(), nullptr);
  EXPECT_FALSE(popover->root()->promptShown().contains(QStringLiteral("Not protected")));
  EXPECT_EQ(SetupWindowController::shared().window(), nullptr);
  EXPECT_FALSE(window->model().protectionNotice().has_value());
  EXPECT_TRUE(Header(window).contains(QStringLiteral("The Orvane service is busy"))) << Header(window).toStdString();

  scene.proxy().setAnswering("status", std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return status.isHealthy() && status.status(); }, 20s));
  EXPECT_TRUE(ProtectionState::derive(status.status(), status.health()).isProtected());
  EXPECT_TRUE(WaitFor([&] { return popover->root()->promptShown() != PopoverRoot::notKnownYetText(); }));
  EXPECT_TRUE(WaitFor([&] { return Header(window).isEmpty(); }, 20s)) << Header(window).toStdString();
  if (QWidget* setup = SetupWindowController::shared().window()) setup->close();
}

TEST(PolicyRefusals, ARefusalWithoutASentenceReadsAsOne) {
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  scene.proxy().setAnswering("get_local_policy", R"({"ok":false,"code":"E_ZZ_NO_TEXT","version":3})");
  scene.proxy().setAnswering("get_events", R"({"error":"query_failed","events":[],"total":0,"has_more":false})");
  QPointer<MainWindow> window = scene.startApp();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s));
  EXPECT_EQ(policy->unreadable()->version, 3);
  ASSERT_TRUE(WaitFor([&] { return !Header(window).isEmpty(); }));
  EXPECT_EQ(Header(window).toStdString(), HeldPolicy::kUnreadableMessage);
  EXPECT_EQ(policy->held().viewer().text.find("E_ZZ"), std::string::npos) << policy->held().viewer().text;

  ASSERT_TRUE(window->sidebar()->clickRow("Events"));
  EventsTab* tab = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        tab = window->findChild<EventsTab*>();
        return tab && tab->isVisible() && tab->errorLabel()->isVisible();
      },
      20s));
  EXPECT_EQ(tab->errorLabel()->text(), QStringLiteral("The Orvane service refused to answer without saying why."));
}

// A save sent over rules another program saved a moment before: the
// daemon refuses it for its version. The user reads that the policy
// changed, with what it stores now shown and the draft kept, never the
// daemon's "expected 0, current 1"; the sentence goes once the rules are
// read again.
TEST(PolicyRefusals, AVersionConflictIsASentenceThatGoesOnceTheRulesAreReadAgain) {
  const char kTheirs[] =
      R"({"version":0,"default_action":"log",)"
      R"("process_rules":[{"id":"theirs","agent":"*","app":"/usr/bin/nc","action":"deny","no_event":false,"enabled":true}],)"
      R"("file_rules":[],"network_rules":[],"agents":[]})";
  testing::PatientClients patient;  // the save waits out the other program's
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.startApp();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
  ASSERT_TRUE(policy->addDenyFile(OneMoreDenyFile()));
  ASSERT_TRUE(WaitFor([&] { return window->footer()->isVisible(); }));

  // The save's write waits in the proxy while the other program saves.
  scene.proxy().setHolding("set_local_policy", true);
  testing::PasswordDialogAnswerer answers(kPassword);
  QTest::mouseClick(window->footer()->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return scene.proxy().requestsFor("set_local_policy") == 1; }, 30s));
  ASSERT_TRUE(testing::SaveFromOrvanectl(scene.daemon(), kTheirs, 0, kPassword));
  scene.proxy().setHolding("set_local_policy", false);

  const QString told = QString::fromUtf8(PolicyViewModel::kChangedSinceOpenedMessage);
  ASSERT_TRUE(WaitFor([&] { return !policy->pending() && Header(window) == told; }, 30s))
      << Header(window).toStdString();
  EXPECT_EQ(policy->localPolicyVersion(), 1);
  EXPECT_EQ(policy->localPolicy()->processRules.at(0).id, "theirs");
  ASSERT_TRUE(policy->isDirty());
  EXPECT_EQ(policy->draft()->policy.fileRules.back().id, "one-more");
  EXPECT_TRUE(policy->externalChangeAdvisory());

  policy->refreshWithVolumes({});  // the window's reload
  ASSERT_TRUE(WaitFor([&] { return Header(window).isEmpty(); }, 20s)) << Header(window).toStdString();
  EXPECT_TRUE(policy->externalChangeAdvisory());
  EXPECT_TRUE(policy->isDirty());
  EXPECT_EQ(CtlClient(scene.daemon().ctl_socket()).getLocalPolicy().policy.processRules.at(0).id, "theirs");
}

// The daemon starts again on other rules at the version the application
// read (an administrator's restore) after the application's check read and
// before its write lands: a replacement of rules it would not send, a
// draft's save, and an AI tool added (this very process, which the daemon
// started again still finds running). The write names the file it was based
// on, so the daemon refuses it; the restored rules stay byte for byte and
// are shown, with the sentence that the policy changed.
TEST(PolicyRefusals, ASaveNeverLandsOnRulesTheDaemonRestartedOnBetweenItsCheckAndItsWrite) {
  const char kImported[] =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"imported","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[],"agents":[]})";
  auto restored = [](int version) {
    return R"({"version":)" + std::to_string(version) +
           R"(,"default_action":"log","process_rules":[{"id":"admin-only","agent":"*","app":"/usr/bin/ssh",)"
           R"("action":"deny","no_event":false,"enabled":true}],"file_rules":[],"network_rules":[],"agents":[]})";
  };
  // Import… over rules the daemon would not send; a draft's save; adding a tool.
  enum class Write { replace, save, addTool };
  struct Row {
    const char* name;
    Write write;
    std::string first;
    int version;
    const char* told;
  } rows[] = {{"an imported file over unreadable rules", Write::replace, testsupport::OverBoundLocalPolicy(5), 5,
               PolicyViewModel::kChangedBeforeReplaceMessage},
              {"a draft over rules read", Write::save, kThreeRules, 0, PolicyViewModel::kChangedSinceOpenedMessage},
              {"an AI tool added over rules read", Write::addTool, kThreeRules, 0,
               PolicyViewModel::kChangedBeforeAgentAddMessage}};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::PatientClients patient;  // the write waits out the daemon's restart
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxiedApp scene(row.first);
    ASSERT_TRUE(scene.start());
    QPointer<MainWindow> window = scene.startApp();
    ASSERT_TRUE(window);
    PolicyViewModel* policy = window->model().policy();
    PollOnce(window);
    testing::PasswordDialogAnswerer answers(kPassword);
    scene.proxy().setHolding("set_local_policy", true);
    auto added = std::make_shared<std::optional<bool>>();
    if (row.write == Write::replace) {
      ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s));
      ProtectionNoticeBanner* banner = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (banner = window->banner()) && banner->importFileButton(); }, 20s));
      const std::string folder = scene.daemon().root() + "/import";
      std::filesystem::create_directories(folder);
      testsupport::WriteFileText(folder + "/rules.json", kImported);
      QTest::mouseClick(banner->importFileButton(), Qt::LeftButton);
      ASSERT_TRUE(testing::AnswerFileDialog(window, folder + "/rules.json"));
      ASSERT_TRUE(WaitFor([&] { return window->importDialog() && window->importDialog()->isVisible(); }, 20s));
      QTest::mouseClick(window->importDialog()->confirmButton(), Qt::LeftButton);
    } else if (row.write == Write::addTool) {
      ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
      const JSONValue selection = JSONValue::parse(R"({"kind":"running","pid":)" + std::to_string(::getpid()) +
                                                   R"(,"exe_path":")" + self + R"("})");
      policy->addLocalAgent(selection, std::string("Probe"),
                            [added](bool ok, std::optional<std::string>) { *added = ok; });
    } else {
      ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
      ASSERT_TRUE(policy->addDenyFile(OneMoreDenyFile()));
      ASSERT_TRUE(WaitFor([&] { return window->footer()->isVisible(); }));
      QTest::mouseClick(window->footer()->saveButton(), Qt::LeftButton);
    }
    // The check read found what the user confirmed; the write waits in the
    // proxy while the daemon starts again on the restored rules.
    ASSERT_TRUE(WaitFor([&] { return scene.proxy().requestsFor("set_local_policy") == 1; }, 30s));
    ASSERT_EQ(scene.daemon().Stop(), 0) << scene.daemon().log();
    testsupport::WriteFileText(scene.daemon().state() + "/applist_local_policy.json", restored(row.version));
    ASSERT_TRUE(scene.daemon().Start()) << scene.daemon().log();
    scene.proxy().setHolding("set_local_policy", false);

    const QString told = QString::fromUtf8(row.told);
    ASSERT_TRUE(WaitFor([&] { return !policy->pending() && Header(window) == told; }, 60s))
        << Header(window).toStdString();
    EXPECT_EQ(scene.policyFile(), restored(row.version));
    ASSERT_TRUE(policy->isRead());
    EXPECT_EQ(policy->localPolicyVersion(), row.version);
    ASSERT_EQ(policy->localPolicy()->processRules.size(), 1u);
    EXPECT_EQ(policy->localPolicy()->processRules[0].id, "admin-only");
    EXPECT_EQ(policy->isDirty(), row.write == Write::save);  // a draft is kept
    if (row.write == Write::addTool) {
      EXPECT_EQ(*added, std::optional<bool>(false));
    }
  }
}

// The close question offered "Save & Apply" while the daemon ran; it is
// answered after the daemon stopped. The window stays with its draft and
// says why nothing was saved.
// The section shown under `label`, once visible.
template <class Section>
Section* ShowSection(MainWindow* window, const char* label) {
  window->sidebar()->clickRow(QString::fromUtf8(label));
  Section* shown = nullptr;
  WaitFor([&] {
    for (Section* s : window->findChildren<Section*>()) {
      if (s->isVisible()) shown = s;
    }
    return shown != nullptr;
  });
  return shown;
}

// The first visible row's edit button, the row clicked first to show it.
template <class Row>
QToolButton* EditButtonOfFirstRow(QWidget* section, QToolButton* (Row::*button)() const) {
  const auto first = [&]() -> Row* {
    for (Row* r : section->findChildren<Row*>()) {
      if (r->isVisible()) return r;
    }
    return nullptr;
  };
  Row* row = nullptr;
  if (!WaitFor([&] { return (row = first()) != nullptr; })) return nullptr;
  if (!(row->*button)()->isVisible()) {
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    if (!WaitFor([&] { return (row = first()) && (row->*button)()->isVisible(); })) return nullptr;
  }
  return (row->*button)();
}

std::string OneOfEach(const std::string& fileRules, const std::string& processRules,
                      const std::string& networkRules) {
  return R"({"version":0,"default_action":"log","process_rules":[)" + processRules + R"(],"file_rules":[)" +
         fileRules + R"(],"network_rules":[)" + networkRules + R"(],"agents":[]})";
}

// An edit dialog opened on a rule; another program saves that rule changed
// (or without it) and the application reads the save; the dialog is then
// answered unchanged. The answer writes nothing: the other save stays in
// the list and on disk, and the header says the edit was not applied. Where
// the other save left that rule as it was (and the daemon started again
// since), the unchanged answer is no change at all: no draft, nothing to
// save, nothing said.
TEST(PolicyRefusals, AnEditDialogAnsweredAfterItsRuleChangedElsewhereWritesNothingAndSaysSo) {
  const std::string file = R"({"id":"keep","path":"/srv/a/**","operation":"any","action":"deny","no_event":false,"enabled":true})";
  const std::string fileB = R"({"id":"keep","path":"/srv/b/**","operation":"any","action":"deny","no_event":false,"enabled":true})";
  const std::string proc = R"({"id":"no-curl","agent":"*","app":"/usr/bin/curl","action":"deny","no_event":false,"enabled":true})";
  const std::string procB = R"({"id":"no-curl","agent":"*","app":"/usr/bin/wget","action":"deny","no_event":false,"enabled":true})";
  const std::string net = R"({"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.0.0/8"}]})";
  const std::string netB = R"({"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.9.0.0/16"}]})";
  using Ok = std::function<QAbstractButton*(MainWindow*)>;
  const Ok fileOk = [](MainWindow* w) -> QAbstractButton* {
    auto* s = ShowSection<FileRulesSection>(w, "File Rules");
    QToolButton* edit = s ? EditButtonOfFirstRow<FileRuleRow>(s, &FileRuleRow::dialogButton) : nullptr;
    if (!edit) return nullptr;
    QTest::mouseClick(edit, Qt::LeftButton);
    auto* dialog = qobject_cast<RuleDialogFrame*>(s->openDialog());
    return dialog && dialog->isVisible() ? dialog->primaryButton() : nullptr;
  };
  const Ok processOk = [](MainWindow* w) -> QAbstractButton* {
    auto* s = ShowSection<ProcessRulesSection>(w, "Process Rules");
    QToolButton* edit = s ? EditButtonOfFirstRow<ProcessRuleRow>(s, &ProcessRuleRow::dialogButton) : nullptr;
    if (!edit) return nullptr;
    QTest::mouseClick(edit, Qt::LeftButton);
    RuleDialogFrame* dialog = nullptr;
    WaitFor([&] { return (dialog = s->ruleDialog()) && dialog->isVisible(); });
    return dialog ? dialog->primaryButton() : nullptr;
  };
  const Ok networkOk = [](MainWindow* w) -> QAbstractButton* {
    auto* s = ShowSection<NetworkRulesSection>(w, "Network Rules");
    QToolButton* edit = s ? EditButtonOfFirstRow<NetworkRuleRow>(s, &NetworkRuleRow::dialogEditButton) : nullptr;
    if (!edit) return nullptr;
    QTest::mouseClick(edit, Qt::LeftButton);
    AppListAddNetworkRuleDialog* dialog = nullptr;
    WaitFor([&] { return (dialog = s->ruleDialog()) && dialog->isVisible(); });
    return dialog ? dialog->submitButton() : nullptr;
  };
  const char* changed = PolicyViewModel::kEditedRuleChangedMessage;
  const char* removed = PolicyViewModel::kEditedRuleRemovedMessage;
  struct Row {
    const char* name;
    Ok openEditOk;
    std::string theirs;
    const char* told;  // nullptr: the rule itself is as it was
    bool restart = false;
  };
  const std::vector<Row> rows = {
      {"file rule changed", fileOk, OneOfEach(fileB, proc, net), changed},
      {"file rule removed", fileOk, OneOfEach("", proc, net), removed},
      {"process rule changed", processOk, OneOfEach(file, procB, net), changed},
      {"network rule changed", networkOk, OneOfEach(file, proc, netB), changed},
      {"file rule as it was", fileOk, OneOfEach(file, procB, netB), nullptr, true},
      {"process rule as it was", processOk, OneOfEach(fileB, proc, netB), nullptr, true},
      {"network rule as it was", networkOk, OneOfEach(fileB, procB, net), nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxiedApp scene(OneOfEach(file, proc, net));
    ASSERT_TRUE(scene.start());
    QPointer<MainWindow> window = scene.startEditable();
    ASSERT_TRUE(window);
    PolicyViewModel* policy = window->model().policy();
    QPointer<QAbstractButton> ok = row.openEditOk(window);
    ASSERT_TRUE(ok);

    ASSERT_TRUE(testing::SaveFromOrvanectl(scene.daemon(), row.theirs.c_str(), 0, kPassword));
    if (row.restart) {
      ASSERT_EQ(scene.daemon().Stop(), 0);
      PollOnce(window);
      ASSERT_TRUE(scene.daemon().Start());
      PollOnce(window);
    }
    policy->refreshWithVolumes({});  // the window's reload
    ASSERT_TRUE(WaitFor([&] { return policy->localPolicyVersion() == 1; }, 20s));
    const std::string stored = scene.policyFile();
    const LocalPolicy theirs = *policy->localPolicy();

    ASSERT_TRUE(ok && ok->isVisible());
    QTest::mouseClick(ok, Qt::LeftButton);
    if (row.told) {
      ASSERT_TRUE(WaitFor([&] { return Header(window).toStdString() == row.told; })) << Header(window).toStdString();
    } else {
      ASSERT_TRUE(WaitFor([&] { return !ok || !ok->isVisible(); }));
      QCoreApplication::processEvents();
      EXPECT_TRUE(Header(window).isEmpty()) << Header(window).toStdString();
      EXPECT_FALSE(window->footer()->isVisible()) << window->footer()->text().toStdString();
    }
    EXPECT_FALSE(policy->isDirty());
    EXPECT_EQ(*policy->displayed(), theirs);
    EXPECT_EQ(scene.policyFile(), stored);
  }
}

// Save & Apply off says why beside the count: an imported rule that can't
// be saved (a relative path, a program's name holding a control character),
// named, its character shown visibly, and counted among the changes as the
// import's confirmation counted it (three rules gone, one added).
TEST(PolicyRefusals, SaveAndApplyOffSaysWhyOnTheFooter) {
  const std::string kRelative =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"rel","path":"relative/path","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[],"agents":[]})";
  const std::string kControlInApp =
      R"({"version":0,"default_action":"log","process_rules":[)"
      R"({"id":"pa","agent":"*","app":"/usr/bin/n\u0001c","action":"deny","no_event":false,"enabled":true}],)"
      R"("file_rules":[],"network_rules":[],"agents":[]})";
  struct Row {
    const char* name;
    std::string imported;  // none: a rule added, then the daemon stopped
    std::string says;
  };
  const Row rows[] = {
      {"an imported rule that can't be saved", kRelative,
       "4 unsaved changes \u2014 File rule \u201Crel\u201D can't be saved: Path must be absolute (starts with /). Edit "
       "or delete it to save."},
      {"an imported program holding a control character", kControlInApp,
       "4 unsaved changes \u2014 Process rule \u201Cpa\u201D can't be saved: App contains unsupported character: "
       "'\\x01'. Edit or delete it to save."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxiedApp scene(kThreeRules);
    ASSERT_TRUE(scene.start());
    QPointer<MainWindow> window = scene.startEditable();
    ASSERT_TRUE(window);
    PolicyViewModel* policy = window->model().policy();
    if (!row.imported.empty()) {
      const std::string file = scene.daemon() / "imported.json";
      testsupport::WriteFileText(file, row.imported);
      window->sidebar()->clickRow(QStringLiteral("Import\u2026"));
      ASSERT_TRUE(testing::AnswerFileDialog(window, file));
      ASSERT_TRUE(WaitFor([&] { return window->importDialog() && window->importDialog()->isVisible(); }, 20s))
          << Header(window).toStdString();
      QTest::mouseClick(window->importDialog()->confirmButton(), Qt::LeftButton);
    } else {
      ASSERT_TRUE(policy->addDenyFile(OneMoreDenyFile()));
      ASSERT_EQ(scene.daemon().Stop(), 0);
      PollOnce(window);
    }
    ASSERT_TRUE(WaitFor([&] { return window->footer()->isVisible() && window->footer()->text().toStdString() == row.says; }))
        << window->footer()->text().toStdString();
    EXPECT_FALSE(window->footer()->saveButton()->isEnabled());
    policy->discardDraft();
  }
}

// A file identical in effect to the saved rules, imported with a click on the
// confirmation: nothing is left to save, so no draft and no Save & Apply.
TEST(PolicyRefusals, AnImportIdenticalInEffectLeavesNothingToSave) {
  const std::string process =
      R"({"version":0,"default_action":"log","process_rules":[{"id":"no-curl","agent":"*","app":"/usr/bin/curl",)"
      R"("action":"deny",)";
  const std::string file =
      R"("file_rules":[{"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,)";
  const std::string network =
      R"("network_rules":[{"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.0.0/8"}]}],)"
      R"("agents":[]})";
  const struct {
    const char* what;
    std::string file;
  } rows[] = {
      {"with source", process + R"("no_event":false,"enabled":true,"source":"local"}],)" + file +
                          R"("enabled":true,"source":"local"}],)" + network},
      {"without source", kThreeRules},
      {"enabled null", process + R"("no_event":false,"enabled":null}],)" + file + R"("enabled":null}],)" + network},
      {"no_event left out", process + R"("enabled":true}],)" + file + R"("enabled":true}],)" + network},
  };
  ProxiedApp scene(kThreeRules);
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.startEditable();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = scene.daemon() / "same.json";
    testsupport::WriteFileText(path, row.file);
    ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("Import\u2026")));
    ASSERT_TRUE(testing::AnswerFileDialog(window, path));
    ASSERT_TRUE(WaitFor([&] { return window->importDialog() && window->importDialog()->isVisible(); }, 20s))
        << Header(window).toStdString();
    QTest::mouseClick(window->importDialog()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !window->importDialog() || !window->importDialog()->isVisible(); }));
    QTest::qWait(200);
    EXPECT_FALSE(policy->isDirty());
    EXPECT_FALSE(window->footer()->isVisible()) << window->footer()->text().toStdString();
    policy->discardDraft();
  }
}

TEST(PolicyRefusals, SaveAndApplyAnsweredAfterTheDaemonStoppedSaysWhy) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kThreeRules;
  testsupport::RealDaemon daemon(options);
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
  ASSERT_TRUE(policy->addDenyFile(OneMoreDenyFile()));

  auto* guard = window->findChild<MainWindowCloseGuard*>();
  ASSERT_TRUE(guard);
  window->close();
  QPointer<QMessageBox> question;
  ASSERT_TRUE(WaitFor([&] { return (question = guard->alert()) && question->isVisible(); }));
  QPointer<QAbstractButton> save;
  for (QAbstractButton* b : question->buttons()) {
    if (b->text().remove(QLatin1Char('&')) == QString::fromUtf8(kSaveAndApply).remove(QLatin1Char('&'))) save = b;
  }
  ASSERT_TRUE(save);

  // The daemon stops under the open question: it no longer offers a save and
  // says why; the window and its draft stay.
  ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
  PollOnce(window);
  ASSERT_FALSE(window->model().canSubmitEdits());
  const std::optional<std::string> why = window->model().saveBlockedReason();
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "The Orvane service isn't answering, so nothing can be saved until it is back.");
  ASSERT_TRUE(WaitFor([&] { return question && question->informativeText().contains("isn't answering"); }))
      << (question ? question->informativeText().toStdString() : "the question went");
  for (QAbstractButton* b : question->buttons()) EXPECT_NE(question->buttonRole(b), QMessageBox::AcceptRole);
  QTest::mouseClick(question->escapeButton(), Qt::LeftButton);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(policy->isDirty());
  app.reset();
}

// The password sheet of a save open; the daemon stops and the sheet is
// answered: the save never reached the service and the header says it is
// out of reach. While the daemon stays down the sentence stays; once the
// status poll finds it answering again the sentence goes, and the draft
// stays to be saved.
TEST(PolicyRefusals, ASaveOutOfReachIsNotSaidOnceTheDaemonAnswersAgain) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kThreeRules;
  testsupport::RealDaemon daemon(options);
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":" + kPassword}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
  ASSERT_TRUE(policy->addDenyFile(OneMoreDenyFile()));
  ASSERT_TRUE(WaitFor([&] { return window->footer()->isVisible(); }));

  QTest::mouseClick(window->footer()->saveButton(), Qt::LeftButton);
  PasswordPromptDialog* sheet = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<PasswordPromptDialog*>(w); d && d->isVisible()) sheet = d;
    }
    return sheet != nullptr;
  }, 20s));
  ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
  sheet->passwordField()->setText(QString::fromUtf8(kPassword));
  QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !policy->pending() && Header(window).contains("out of reach"); }, 20s))
      << Header(window).toStdString();
  PollOnce(window);
  EXPECT_TRUE(Header(window).contains("out of reach")) << Header(window).toStdString();

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  PollOnce(window);
  EXPECT_TRUE(WaitFor([&] { return Header(window).isEmpty(); }, 10s)) << Header(window).toStdString();
  ASSERT_TRUE(policy->isDirty());
  EXPECT_EQ(policy->draft()->policy.fileRules.back().id, "one-more");
  EXPECT_EQ(CtlClient(daemon.ctl_socket()).getLocalPolicy().policy.fileRules.size(), 1u);
  app.reset();
}

// A policy whose `kind` list holds `members` deny rules in the user group
// "Work" (`grouped` false: the same rules outside any group).
std::string WorkGroupPolicy(RuleKind kind, int members, bool grouped = true) {
  std::string rules;
  for (int i = 0; i < members; ++i) {
    const std::string n = std::to_string(i);
    const std::string group = grouped ? R"(,"vendor_group":"user:00000000000000aa","vendor_group_label":"Work")" : "";
    if (i) rules += ",";
    switch (kind) {
      case RuleKind::process:
        rules += R"({"id":"p)" + n + R"(","agent":"*","app":"/usr/bin/p)" + n +
                 R"(","action":"deny","no_event":false,"enabled":true)" + group + "}";
        break;
      case RuleKind::file:
        rules += R"({"id":"f)" + n + R"(","path":"/srv/f)" + n +
                 R"(/**","operation":"any","action":"deny","no_event":false,"enabled":true)" + group + "}";
        break;
      case RuleKind::network:
        rules += R"({"id":"n)" + n + R"(","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.)" + n +
                 R"(.0/24"}])" + group + "}";
        break;
    }
  }
  auto list = [&](RuleKind k) { return k == kind ? rules : std::string(); };
  return R"({"version":0,"default_action":"log","process_rules":[)" + list(RuleKind::process) +
         R"(],"file_rules":[)" + list(RuleKind::file) + R"(],"network_rules":[)" + list(RuleKind::network) +
         R"(],"agents":[]})";
}

size_t RulesOf(const LocalPolicy& policy, RuleKind kind) {
  switch (kind) {
    case RuleKind::process:
      return policy.processRules.size();
    case RuleKind::file:
      return policy.fileRules.size();
    case RuleKind::network:
      return policy.networkRules.size();
  }
  return 0;
}

// The rule tab of `kind` shown.
QWidget* ShowRuleTab(MainWindow* window, RuleKind kind) {
  switch (kind) {
    case RuleKind::process:
      return ShowSection<ProcessRulesSection>(window, "Process Rules");
    case RuleKind::file:
      return ShowSection<FileRulesSection>(window, "File Rules");
    case RuleKind::network:
      return ShowSection<NetworkRulesSection>(window, "Network Rules");
  }
  return nullptr;
}

// The tab of `kind` on the real daemon whose saved policy holds the group
// "Work" of 2 such rules, editable.
struct GroupScene {
  explicit GroupScene(RuleKind kind) : scene(WorkGroupPolicy(kind, 2)) {}
  ::testing::AssertionResult start(RuleKind kind) {
    if (!scene.start()) return ::testing::AssertionFailure() << "the daemon did not start";
    window = scene.startEditable();
    if (!window) return ::testing::AssertionFailure() << "the window is not editable";
    policy = window->model().policy();
    section = ShowRuleTab(window, kind);
    return section ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the tab is not shown";
  }
  // Another program saves `policy`; the window reads it.
  ::testing::AssertionResult theySave(const std::string& theirs) {
    ::testing::AssertionResult saved = testing::SaveFromOrvanectl(scene.daemon(), theirs.c_str(), 0, kPassword);
    if (!saved) return saved;
    policy->refreshWithVolumes({});  // the window's reload
    if (WaitFor([&] { return policy->localPolicyVersion() == 1; }, 20s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the other save was not read";
  }

  ProxiedApp scene;
  QPointer<MainWindow> window;
  PolicyViewModel* policy = nullptr;
  QWidget* section = nullptr;
};

// The first user group's menu item starting with `item`, clicked.
::testing::AssertionResult ClickGroupMenuItem(QWidget* section, const QString& item) {
  UserGroupHeader* header = nullptr;
  WaitFor([&] {
    for (UserGroupHeader* h : section->findChildren<UserGroupHeader*>()) {
      if (h->isVisible() && h->menuButton()) header = h;
    }
    return header != nullptr;
  });
  if (!header) return ::testing::AssertionFailure() << "no group header with a menu";
  QTest::mouseClick(header->menuButton(), Qt::LeftButton);
  QMenu* menu = header->menu();
  if (!WaitFor([&] { return menu->isVisible(); })) return ::testing::AssertionFailure() << "the menu did not open";
  for (QAction* a : menu->actions()) {
    if (a->text().startsWith(item)) {
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no item " << item.toStdString();
}

QMessageBox* ShownDeleteGroupQuestion() {
  for (QWidget* w : QApplication::allWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->text().startsWith(QStringLiteral("Delete group"))) return box;
  }
  return nullptr;
}

::testing::AssertionResult AnswerDelete(QMessageBox* box) {
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QMessageBox::DestructiveRole) {
      QTest::mouseClick(b, Qt::LeftButton);
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no Delete button";
}

// A group's delete question answered after a save made elsewhere changed
// the group's members deletes nothing and says so; asked again over the
// group as it is now, it deletes what it names.
TEST(PolicyRefusals, AGroupDeleteAnsweredAfterItsMembersChangedElsewhereDeletesNothing) {
  const std::string grew =
      "The group \u201CWork\u201D was changed by a save made elsewhere while its delete question was open, so nothing "
      "was deleted. The list shows the group as it is now; delete it again to remove its rules.";
  const std::string went =
      "The group \u201CWork\u201D was removed by a save made elsewhere while its delete question was open, so nothing "
      "was deleted.";
  struct Row {
    const char* name;
    RuleKind kind;
    std::string theirs;  // 2 members at first
    std::string told;
    bool askAgain;  // the group is there to be asked about again
  } rows[] = {
      {"file: a rule joined", RuleKind::file, WorkGroupPolicy(RuleKind::file, 3), grew, true},
      {"process: a rule joined", RuleKind::process, WorkGroupPolicy(RuleKind::process, 3), grew, true},
      {"network: a rule joined", RuleKind::network, WorkGroupPolicy(RuleKind::network, 3), grew, true},
      {"file: a rule left", RuleKind::file, WorkGroupPolicy(RuleKind::file, 1), grew, true},
      // The same ids, one of them now denying another place.
      {"file: a rule changed in place", RuleKind::file,
       [] {
         std::string changed = WorkGroupPolicy(RuleKind::file, 2);
         changed.replace(changed.find("/srv/f1/**"), std::string("/srv/f1/**").size(), "/Users/me/.ssh/**");
         return changed;
       }(),
       grew, true},
      {"process: the group went", RuleKind::process, WorkGroupPolicy(RuleKind::process, 2, false), went, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GroupScene g(row.kind);
    ASSERT_TRUE(g.start(row.kind));
    PolicyViewModel* policy = g.policy;
    ASSERT_TRUE(ClickGroupMenuItem(g.section, QStringLiteral("Delete group")));
    QPointer<QMessageBox> box;
    ASSERT_TRUE(WaitFor([&] { return (box = ShownDeleteGroupQuestion()) != nullptr; }));
    EXPECT_TRUE(box->text().contains(QStringLiteral("its 2 rules"))) << box->text().toStdString();

    ASSERT_TRUE(g.theySave(row.theirs));
    const LocalPolicy theirs = *policy->localPolicy();
    ASSERT_TRUE(box && box->isVisible());
    ASSERT_TRUE(AnswerDelete(box));
    ASSERT_TRUE(WaitFor([&] { return Header(g.window).toStdString() == row.told; }))
        << Header(g.window).toStdString();
    EXPECT_FALSE(policy->isDirty());
    EXPECT_EQ(RulesOf(*policy->displayed(), row.kind), RulesOf(theirs, row.kind));
    if (!row.askAgain) continue;

    // Asked again: the question names the group as it is, and deletes it.
    ASSERT_TRUE(ClickGroupMenuItem(g.section, QStringLiteral("Delete group")));
    ASSERT_TRUE(WaitFor([&] { return (box = ShownDeleteGroupQuestion()) != nullptr; }));
    ASSERT_TRUE(AnswerDelete(box));
    ASSERT_TRUE(WaitFor([&] { return policy->isDirty(); }));
    EXPECT_EQ(RulesOf(*policy->displayed(), row.kind), 0u);
  }
}

// A file chosen through the sidebar's "Import…" and the application's own
// file dialog that is JSON but not laid out as a policy: the header names
// the fault and where (the rule by its id, else its place in its list);
// text that is not JSON at all keeps the one sentence.
TEST(PolicyRefusals, AnImportOfAMisshapenFileNamesTheFaultAndWhere) {
  ProxiedApp scene(WorkGroupPolicy(RuleKind::file, 1));
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.startEditable();
  ASSERT_TRUE(window);
  const std::string mend = ". Correct it in the file, then import the file again.";
  const struct {
    const char* what;
    std::string file;
    std::string said;
  } rows[] = {
      {"not an object", "[1,2]",
       "The file can't be imported: it holds a list where a policy is one object (\"{ ... }\")" + mend},
      {"rules not a list", R"({"version":1,"process_rules":{},"file_rules":[]})",
       "The file can't be imported: its \"process_rules\" is not a list of rules" + mend},
      {"a rule not an object", R"({"version":1,"process_rules":[],"file_rules":[{"id":"a","path":"/a","operation":"any","action":"deny"},7]})",
       "The file's file rule 2 of \"file_rules\" can't be imported: it is a number, not an object" + mend},
      {"a missing key", R"({"version":1,"process_rules":[],"file_rules":[{"id":"keys","operation":"any","action":"deny"}]})",
       "The file's file rule \"keys\" can't be imported: it has no \"path\"" + mend},
      {"a control character in an id",
       R"({"version":1,"process_rules":[],"file_rules":[{"id":"no\u0001secrets","path":"/a","operation":"any","action":"deny"}]})",
       "The file's file rule 1 of \"file_rules\" \"no\\x01secrets\" can't be imported: Rule id holds an invisible "
       "control character (shown here as \u201c\\x01\u201d)" + mend},
      {"not JSON", "{\"version\":", "File is not a valid Orvane policy."},
  };
  const std::string folder = scene.daemon().root() + "/import";
  std::filesystem::create_directories(folder);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = folder + "/" + row.what + ".json";
    testsupport::WriteFileText(path, row.file);
    ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("File Rules")));
    ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("Import\u2026")));
    ASSERT_TRUE(testing::AnswerFileDialog(window, path));
    EXPECT_TRUE(WaitFor([&] { return Header(window) == QString::fromStdString(row.said); }, 20s))
        << Header(window).toStdString();
    EXPECT_EQ(window->importDialog(), nullptr);
  }
}

// The import sheet answered after another save landed imports nothing: its
// counts were measured against rules no longer stored. The file is compared
// again and offered on a new sheet, whose Import then applies.
TEST(PolicyRefusals, AnImportAnsweredAfterAnotherSaveIsComparedAgainBeforeItApplies) {
  ProxiedApp scene(WorkGroupPolicy(RuleKind::file, 1));
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.startEditable();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  PolicyImportController* imports = window->model().imports();
  const std::string importPath = scene.daemon() / "to-import.json";
  testsupport::WriteFileText(importPath, WorkGroupPolicy(RuleKind::process, 1));
  imports->importFile(importPath);
  QPointer<ImportConfirmDialog> sheet;
  ASSERT_TRUE(WaitFor([&] { return (sheet = window->importDialog()) && sheet->isVisible(); }, 20s));
  EXPECT_EQ(imports->pending()->diff, (PolicyJSON::Diff{1, 1, 0, 0}));

  ASSERT_TRUE(testing::SaveFromOrvanectl(scene.daemon(), WorkGroupPolicy(RuleKind::file, 3).c_str(), 0, kPassword));
  policy->refreshWithVolumes({});
  ASSERT_TRUE(WaitFor([&] { return policy->localPolicyVersion() == 1; }, 20s));
  ASSERT_TRUE(sheet && sheet->isVisible());
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Header(window) == QString::fromUtf8(PolicyImportController::kComparedAgain); }))
      << Header(window).toStdString();
  EXPECT_FALSE(policy->isDirty());
  ASSERT_TRUE(imports->pending());
  EXPECT_EQ(imports->pending()->diff, (PolicyJSON::Diff{1, 3, 0, 0}));
  QPointer<ImportConfirmDialog> again;
  ASSERT_TRUE(WaitFor([&] { return (again = window->importDialog()) && again->isVisible(); }));

  QTest::mouseClick(again->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return policy->isDirty(); }));
  EXPECT_EQ(policy->displayed()->fileRules.size(), 0u);
  EXPECT_EQ(policy->displayed()->processRules.size(), 1u);
}

// The rename sheet holding a name another save took meanwhile says the
// form's refusal and turns its button off; Return in the field renames
// nothing.
TEST(PolicyRefusals, ARenameToANameTakenElsewhereMeanwhileSaysWhy) {
  GroupScene g(RuleKind::process);
  ASSERT_TRUE(g.start(RuleKind::process));
  auto* section = qobject_cast<ProcessRulesSection*>(g.section);
  ASSERT_TRUE(section);
  ASSERT_TRUE(ClickGroupMenuItem(section, QStringLiteral("Rename")));
  QPointer<RuleGroupNameDialog> dialog;
  ASSERT_TRUE(WaitFor([&] {
    return (dialog = qobject_cast<RuleGroupNameDialog*>(section->renameDialog())) && dialog->isVisible();
  }));
  dialog->nameField()->selectAll();
  QTest::keyClicks(dialog->nameField(), "Home");
  ASSERT_TRUE(dialog->primaryButton()->isEnabled());

  std::string theirs = WorkGroupPolicy(RuleKind::process, 2);
  theirs.replace(theirs.find(R"(],"file_rules")"), 1,
                 R"(,{"id":"h0","agent":"*","app":"/usr/bin/h0","action":"deny","no_event":false,"enabled":true,)"
                 R"("vendor_group":"user:00000000000000bb","vendor_group_label":"Home"}])");
  ASSERT_TRUE(g.theySave(theirs));
  ASSERT_TRUE(WaitFor([&] { return dialog && !dialog->primaryButton()->isEnabled(); }));
  const std::optional<std::string> refusal = dialog->form().error();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(dialog->errorLabel()->text().toStdString(), *refusal);
  EXPECT_TRUE(dialog->errorLabel()->isVisible());
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  QCoreApplication::processEvents();
  ASSERT_TRUE(dialog && dialog->isVisible());
  EXPECT_FALSE(g.policy->isDirty());
}

// "View JSON" left open while another program saves shows the saved policy
// as it is now, on each rule tab.
TEST(PolicyRefusals, AJsonViewerLeftOpenFollowsASaveMadeElsewhere) {
  struct Row {
    const char* name;
    RuleKind kind;
    const char* added;  // the id the other save adds
  } rows[] = {
      {"file", RuleKind::file, "\"f2\""},
      {"process", RuleKind::process, "\"p2\""},
      {"network", RuleKind::network, "\"n2\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GroupScene g(row.kind);
    ASSERT_TRUE(g.start(row.kind));
    PolicyViewModel* policy = g.policy;
    QAbstractButton* viewJson = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      for (QAbstractButton* b : g.section->findChildren<QAbstractButton*>()) {
        if (b->isVisible() && b->text() == QStringLiteral("View JSON")) viewJson = b;
      }
      return viewJson != nullptr;
    }));
    QTest::mouseClick(viewJson, Qt::LeftButton);
    QPointer<JsonViewerDialog> viewer;
    ASSERT_TRUE(WaitFor([&] {
      for (QWidget* w : QApplication::allWidgets()) {
        if (auto* v = qobject_cast<JsonViewerDialog*>(w); v && v->isVisible()) viewer = v;
      }
      return viewer != nullptr;
    }));
    EXPECT_FALSE(viewer->body()->toPlainText().contains(QString::fromUtf8(row.added)));

    ASSERT_TRUE(g.theySave(WorkGroupPolicy(row.kind, 3)));
    ASSERT_TRUE(WaitFor([&] {
      return viewer && viewer->body()->toPlainText() == QString::fromStdString(policy->held().viewer().text);
    })) << (viewer ? viewer->body()->toPlainText().toStdString() : "(closed)");
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->body()->toPlainText().contains(QString::fromUtf8(row.added)));
  }
}

}  // namespace
}  // namespace vantorell::menu
