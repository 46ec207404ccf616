// The application's start-up wiring in this process against a scripted daemon or
// the real one, from its installed place and from a development build tree: the
// daemon extension's state is read again each time the popover or the main
// window comes on screen, a start under a root writes nothing outside it, and
// the shield's click opens and closes the popover, and the wizard's export
// writes its file through the system save panel, and the desktop session's
// end asks about a draft only when the session lets it ask; the links of
// the About and Privacy panes and the main window reach the desktop's opener;
// the Settings window's choices reach the login item, the open windows and
// the real daemon, and its Privacy pane's Apply reaches the daemon through
// the password sheet; on the real daemon with the filter set up, a first run
// opens the wizard by itself, and the popover opened from the shield hands
// its links to the desktop's opener; a right-button press on a scroll bar
// pops no menu of Qt's own, and no window outlives the application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QMessageBox>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <rapidjson/document.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/VersionCompat.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Updates/UpdateController.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/ViewModels/UnsavedChangesTexts.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "VantorellMenu/Views/Composites/MacOSUpgradeRequiredBanner.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/SettingsWindow.h"
#include "platform/fsroot/root_path.h"
#include "platform/login_item/login_item.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/real_daemon.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"
#include "support/FileDialogAnswer.h"
#include "support/LoopGuard.h"
#include "support/ReadyAppScene.h"
#include "tests/support/scoped_env.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;
using namespace std::chrono_literals;

// A temporary root (its own HOME, so its own single-instance lock) with the
// daemon's socket leading to a scripted daemon.
struct AppScene {
  AppScene() : env(root.path()) {
    std::filesystem::create_directories(root.path() + "/var/run/vantorell");
    std::filesystem::create_symlink(daemon.socketPath(), root.path() + "/var/run/vantorell/vantorell.sock");
  }
  TempDir root;
  AppEnvironment env;
  DaemonScene daemon;
};

// Waits until the reads asked so far are answered, so that a read asked next
// shows as the one pending request.
bool Settled(SystemExtensionState& extension) {
  return WaitFor([&] { return extension.pendingPropertiesRequestCount() == 0; });
}

TEST(AppStart, ThePopoverReadsTheExtensionStateWhenShownWhateverTheTree) {
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "development build tree");
    AppScene scene;
    const std::string& root = scene.root.path();
    auto app = testing::StartApp(installed ? testing::InstalledExecutable(root) : testing::DevTreeExecutable(root));
    ASSERT_TRUE(app);
    SystemExtensionState& extension = app->seState();
    ASSERT_TRUE(Settled(extension));
    app->togglePopover();
    EXPECT_EQ(extension.pendingPropertiesRequestCount(), 1u);
    app->togglePopover();
    app.reset();
  }
}

// Every file of the user's the application keeps lies in the home folder as
// resolved under the root, never in the raw $HOME outside it: a run under a
// test root must leave the real home alone.
TEST(AppStart, AStartUnderARootWritesNothingIntoTheHomeOutsideIt) {
  AppScene scene;
  TempDir outside;
  const std::string home = outside.path() + "/home";
  std::filesystem::create_directories(home);
  const testsupport::ScopedEnv homeOutside("HOME", home);
  const std::string resolvedHome = scene.root.path() + home;
  scene.daemon.setStatus(R"("standalone":true,"enforcement_active":true,"announcements_enabled":true)");

  auto app = testing::StartApp(testing::InstalledExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  const std::string staging = resolvedHome + "/Library/Caches/com.brantova.orvane.menu/updates";
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::is_directory(staging); }));
  app->togglePopover();
  app->togglePopover();
  app.reset();

  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) written.push_back(entry.path());
  EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
  // The files written only later (a break-glass answer, an uploaded crash)
  // are named from the same place.
  const CrashReportUploader::Config crashes = CrashReportUploader::productionConfig(scene.daemon.socketPath());
  std::vector<std::string> later = crashes.diagnosticReportsDirs;
  later.push_back(crashes.ledgerPath);
  later.push_back(BreakGlassAuditLog::defaultPath());
  later.push_back(UpdateController::productionDeps(scene.daemon.socketPath()).stagingDir);
  for (const std::string& path : later) {
    EXPECT_EQ(path.rfind(scene.root.path() + "/", 0), 0u) << path;
  }
}

TEST(AppStart, TheMainWindowReadsTheExtensionStateWhenShownWhateverTheTree) {
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "development build tree");
    AppScene scene;
    const std::string& root = scene.root.path();
    auto app = testing::StartApp(installed ? testing::InstalledExecutable(root) : testing::DevTreeExecutable(root));
    ASSERT_TRUE(app);
    // Closed and opened again.
    QPointer<MainWindow> window;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<MainWindow*>(w)) window = main;
    }
    ASSERT_TRUE(window);
    window->close();
    ASSERT_TRUE(WaitFor([&] { return !window; }));
    SystemExtensionState& extension = app->seState();
    ASSERT_TRUE(Settled(extension));
    app->showMainWindow();
    EXPECT_EQ(extension.pendingPropertiesRequestCount(), 1u);
    app.reset();
  }
}

// The window of type W on screen, if any.
template <typename W>
W* Shown() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<W*>(w); window && window->isVisible()) return window;
  }
  return nullptr;
}

TEST(AppStart, TheShieldsClickOpensThePopoverAndASecondClickClosesIt) {
  AppScene scene;
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  QSystemTrayIcon& tray = app->statusIcon().tray();
  // As the tray host reports a press on the shield.
  emit tray.activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(WaitFor([] { return Shown<PopoverWindow>() != nullptr; }));
  emit tray.activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(WaitFor([] { return Shown<PopoverWindow>() == nullptr; }));
  // The context menu's press opens no popover.
  emit tray.activated(QSystemTrayIcon::Context);
  EXPECT_EQ(Shown<PopoverWindow>(), nullptr);
  app.reset();
}

// The daemon holds one rule the user added, "mine".
void SaveOneRuleOfTheUsers(DaemonScene& daemon) {
  LocalPolicy current;
  FileRule mine;
  mine.id = "mine";
  mine.path = "/Users/me/secret/**";
  mine.action = RuleAction::deny;
  current.fileRules.push_back(mine);
  daemon.setReply("get_local_policy", R"({"ok":true,"version":3,"standalone":true,"policy":)" + current.toJson() + "}");
}

// The wizard as the application wires it: with rules of the user's own that
// Finish would replace, "Export current rules…" asks the system save panel,
// and the place typed there receives the current rules.
TEST(AppStart, TheWizardsExportWritesTheCurrentRulesWhereTheSavePanelSays) {
  AppScene scene;
  SaveOneRuleOfTheUsers(scene.daemon);
  LocalPolicy starter;
  FileRule ssh;
  ssh.id = "deny-ssh";
  ssh.path = "/Users/*/.ssh/**";
  ssh.action = RuleAction::deny;
  ssh.vendorGroup = "sensitive-home-dirs";
  starter.fileRules.push_back(ssh);
  scene.daemon.setReply("get_onboarding_info", R"({"ok":true,"home":")" + scene.env.home() +
                                                   R"(","starter_status":"ok","starter":)" + starter.toJson() +
                                                   R"(,"catalog_present":{"deny-ssh":true},"suggestions_present":{}})");
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  OnboardingWindowController& wizard = OnboardingWindowController::shared();
  wizard.show();
  QPointer<QWidget> window = wizard.window();
  ASSERT_TRUE(window);
  KitButton* button = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    OnboardingWizardView* view = wizard.view();
    button = view && view->page() ? view->page()->findChild<KitButton*>(QStringLiteral("exportCurrentRules")) : nullptr;
    return button && button->isEnabled();
  }));
  QTest::mouseClick(button, Qt::LeftButton);
  TempDir out;
  const std::string target = out.path() + "/wizard-rules.json";
  ASSERT_TRUE(testing::AnswerFileDialog(window, target));
  QFile written(QString::fromStdString(target));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll().contains("/Users/me/secret/**"));
  // The wizard reports where the rules went.
  EXPECT_TRUE(WaitFor([&] {
    OnboardingWizardView* view = wizard.view();
    auto* caption = view && view->page() ? view->page()->findChild<QLabel*>(QStringLiteral("exportCaption")) : nullptr;
    return caption != nullptr;
  }));
  window->close();
  ASSERT_TRUE(WaitFor([&] { return window.isNull(); }));
  app.reset();
}

// The desktop session ends with a draft. Through the real session manager
// (which, offscreen as under a desktop that forbids it, gives no leave to
// ask) nothing is asked and the draft is left as it was; with leave to ask,
// the end is cancelled and the quit question comes up, and its Cancel keeps
// both the application and the draft.
TEST(AppStart, TheSessionsEndAsksAboutADraftOnlyWhenItMay) {
  AppScene scene;
  SaveOneRuleOfTheUsers(scene.daemon);
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  MainWindow* window = Shown<MainWindow>();
  ASSERT_TRUE(window);
  PolicyViewModel* policy = window->model().policy();
  ASSERT_TRUE(policy);
  ASSERT_TRUE(WaitFor([&] { return policy->displayed() && policy->displayed()->fileRules.size() == 1; }));
  ASSERT_TRUE(policy->setEnabledFile("mine", false));
  ASSERT_TRUE(window->model().isDirty());
  const auto question = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("unsavedChangesAlert") && w->isVisible()) {
        return qobject_cast<QMessageBox*>(w);
      }
    }
    return static_cast<QMessageBox*>(nullptr);
  };

  auto* manager = qApp->findChild<QSessionManager*>();
  ASSERT_TRUE(manager);
  ASSERT_FALSE(manager->allowsInteraction());
  emit qApp->commitDataRequest(*manager);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(question(), nullptr);
  EXPECT_TRUE(window->model().isDirty());

  int cancelled = 0;
  app->answerSessionEnd(true, [&] { ++cancelled; });
  EXPECT_EQ(cancelled, 1);
  QPointer<QMessageBox> box;
  ASSERT_TRUE(WaitFor([&] { return (box = question()) != nullptr; }));
  // Escape's answer keeps the draft, whether or not a save could go through.
  QTest::mouseClick(box->escapeButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return box.isNull(); }));
  EXPECT_TRUE(window->model().isDirty());
  EXPECT_TRUE(Shown<MainWindow>());
  policy->discardDraft();
  app.reset();
}

// The application from a development tree on the real daemon holding one
// rule of the user's ("mine"), the fixture authority taking "menu-pw", and
// its main window showing that rule.
struct OneRuleApp {
  OneRuleApp() : daemon(Options()), env(daemon.root()) {}
  static testsupport::RealDaemon::Options Options() {
    testsupport::RealDaemon::Options options;
    options.local_policy =
        R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
        R"({"id":"mine","path":"/Users/me/secret.txt","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
        R"("network_rules":[],"agents":[]})";
    return options;
  }
  ::testing::AssertionResult start() {
    if (!daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"})) {
      return ::testing::AssertionFailure() << "the fixture authority did not start";
    }
    if (!daemon.Start()) return ::testing::AssertionFailure() << daemon.log();
    app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    if (!app) return ::testing::AssertionFailure() << "the application did not start";
    window = Shown<MainWindow>();
    policy = window ? window->model().policy() : nullptr;
    if (!policy) return ::testing::AssertionFailure() << "no main window with its policy";
    if (!WaitFor([&] { return policy->displayed() && policy->displayed()->fileRules.size() == 1; })) {
      return ::testing::AssertionFailure() << "the rule was not read";
    }
    return ::testing::AssertionSuccess();
  }
  testsupport::RealDaemon daemon;
  AppEnvironment env;
  std::unique_ptr<VantorellMenuApp> app;  // goes first
  QPointer<MainWindow> window;
  PolicyViewModel* policy = nullptr;
};

// Save & Apply is off while the service is down, and the footer says why
// beside the count; the service back, the reason goes and Save is on again.
TEST(AppStart, TheFooterSaysWhySaveIsOffWhileTheDaemonIsDown) {
  OneRuleApp scene;
  ASSERT_TRUE(scene.start());
  QPointer<MainWindow> window = scene.window;
  PolicyViewModel* policy = scene.policy;
  StatusViewModel& status = window->model().statusVM();
  const auto poll = [&] {
    bool polled = false;
    status.fetchStatus([&] { polled = true; });
    return WaitFor([&] { return polled; });
  };
  WindowChromeFooter* footer = window->footer();
  const QString why = QString::fromUtf8(MainWindowModel::kServiceDownReason);

  ASSERT_TRUE(poll());
  ASSERT_EQ(scene.daemon.Stop(), 0);
  ASSERT_TRUE(poll());
  ASSERT_TRUE(policy->setEnabledFile("mine", false));
  ASSERT_TRUE(WaitFor([&] { return footer->isVisible() && footer->text().endsWith(why); }))
      << footer->text().toStdString();
  EXPECT_TRUE(footer->text().startsWith(QStringLiteral("1 unsaved change \u2014 "))) << footer->text().toStdString();
  EXPECT_FALSE(footer->saveButton()->isEnabled());
  EXPECT_EQ(footer->saveButton()->toolTip(), why);

  ASSERT_TRUE(scene.daemon.Start()) << scene.daemon.log();
  ASSERT_TRUE(poll());
  EXPECT_TRUE(WaitFor([&] { return footer->saveButton()->isEnabled() && !footer->text().contains(why); }, 20s))
      << footer->text().toStdString();
  EXPECT_EQ(footer->text().toStdString(), UnsavedFooterText(1));
  EXPECT_TRUE(footer->saveButton()->toolTip().isEmpty());
  policy->discardDraft();
}

// Quit while the footer's save waits at the password prompt, answered
// "Save & Apply": the quit waits for that save. Here the password is wrong,
// so the save fails: the application stays, and its main window, hidden,
// comes back with the refusal and the draft.
TEST(AppStart, QuitDuringASaveThatFailsKeepsTheApplicationAndShowsWhy) {
  OneRuleApp scene;
  ASSERT_TRUE(scene.start());
  std::unique_ptr<VantorellMenuApp>& app = scene.app;
  QPointer<MainWindow> window = scene.window;
  PolicyViewModel* policy = scene.policy;
  ASSERT_TRUE(policy->setEnabledFile("mine", false));
  // A development tree's launch leaves the status poll alone: one read.
  bool fetched = false;
  window->model().statusVM().fetchStatus([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched && window->footer()->saveButton()->isEnabled(); }));
  QTest::mouseClick(window->footer()->saveButton(), Qt::LeftButton);
  QPointer<PasswordPromptDialog> prompt;
  ASSERT_TRUE(WaitFor([&] { return (prompt = Shown<PasswordPromptDialog>()) != nullptr; }));
  ASSERT_TRUE(window->model().saveInFlight());

  window->hide();
  app->requestQuit();
  QPointer<QMessageBox> box;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("unsavedChangesAlert") && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
    }
    return !box.isNull();
  }));
  EXPECT_EQ(box->informativeText(), QString::fromUtf8(kQuitDuringSaveMessage));
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QMessageBox::AcceptRole) QTest::mouseClick(b, Qt::LeftButton);
  }
  ASSERT_TRUE(WaitFor([&] { return box.isNull(); }));
  prompt->passwordField()->setText(QStringLiteral("not-the-password"));
  QTest::mouseClick(prompt->okButton(), Qt::LeftButton);

  ASSERT_TRUE(WaitFor([&] { return !window->model().saveInFlight() && window->isVisible(); }));
  EXPECT_FALSE(window->header()->errorText().isEmpty());
  EXPECT_TRUE(window->model().isDirty());
  policy->discardDraft();
  app.reset();
}

// The shown unsaved-changes question, if any.
QMessageBox* UnsavedQuestion() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("unsavedChangesAlert") && w->isVisible()) return qobject_cast<QMessageBox*>(w);
  }
  return nullptr;
}

// Clicks the question's button of `role` once it shows; false when none does.
bool AnswerUnsavedQuestion(QMessageBox::ButtonRole role) {
  QPointer<QMessageBox> box;
  if (!WaitFor([&] { return (box = UnsavedQuestion()) != nullptr; })) return false;
  QAbstractButton* pick = nullptr;
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == role) pick = b;
  }
  if (!pick) return false;
  QTest::mouseClick(pick, Qt::LeftButton);
  return WaitFor([&] { return box.isNull() || !box->isVisible(); });
}

// The close's Save & Apply on the real daemon and the fixture authority,
// while the save waits at the password prompt: a second close answered
// Cancel keeps the window once the save lands; a save that lands while the
// window's export panel is open closes nothing until the panel is answered,
// and the export is written.
TEST(AppStart, ACloseSaveLandingObeysTheLaterAnswerAndTheOpenExportPanel) {
  OneRuleApp scene;
  ASSERT_TRUE(scene.start());
  testsupport::RealDaemon& daemon = scene.daemon;
  std::unique_ptr<VantorellMenuApp>& app = scene.app;
  QPointer<MainWindow> window = scene.window;
  PolicyViewModel* policy = scene.policy;
  bool fetched = false;
  window->model().statusVM().fetchStatus([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched; }));
  const auto storedVersion = [&] { return CtlClient(daemon.ctl_socket()).getLocalPolicy().version; };
  const int64_t before = storedVersion();

  // Close, Save & Apply: the prompt waits; close again, Cancel; the save lands.
  ASSERT_TRUE(policy->setEnabledFile("mine", false));
  window->close();
  ASSERT_TRUE(AnswerUnsavedQuestion(QMessageBox::AcceptRole));
  QPointer<PasswordPromptDialog> prompt;
  ASSERT_TRUE(WaitFor([&] { return (prompt = Shown<PasswordPromptDialog>()) != nullptr; }));
  window->close();
  ASSERT_TRUE(AnswerUnsavedQuestion(QMessageBox::RejectRole));
  prompt->passwordField()->setText(QStringLiteral("menu-pw"));
  QTest::mouseClick(prompt->okButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !window->model().saveInFlight() && storedVersion() == before + 1; }));
  QTest::qWait(200);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->model().isDirty());

  // Close, Save & Apply, then Export… while the prompt waits: the save lands
  // under the panel; the window closes only after the export is written.
  ASSERT_TRUE(WaitFor([&] { return policy->displayed() && !policy->isDirty(); }));
  ASSERT_TRUE(policy->setEnabledFile("mine", true));
  window->close();
  ASSERT_TRUE(AnswerUnsavedQuestion(QMessageBox::AcceptRole));
  ASSERT_TRUE(WaitFor([&] { return (prompt = Shown<PasswordPromptDialog>()) != nullptr; }));
  window->runExportPanel();
  ASSERT_TRUE(WaitFor([&] {
    auto* panel = window->findChild<QFileDialog*>();
    return panel && panel->isVisible();
  }));
  prompt->passwordField()->setText(QStringLiteral("menu-pw"));
  QTest::mouseClick(prompt->okButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return storedVersion() == before + 2; }));
  QTest::qWait(200);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  TempDir out;
  const std::string exported = out.path() + "/exported.json";
  ASSERT_TRUE(testing::AnswerFileDialog(window, exported));
  EXPECT_TRUE(WaitFor([&] { return window.isNull() || !window->isVisible(); }));
  EXPECT_TRUE(std::filesystem::exists(exported));
  app.reset();
}

// The quit question, and the main window's close question, asked while the
// service is down offer only Keep Draft and Discard Changes; once the
// service answers again (and the rules are read again), the same open
// question offers Save & Apply, and back.
TEST(AppStart, TheQuitAndCloseQuestionsFollowTheService) {
  struct Row {
    const char* name;
    std::function<void(VantorellMenuApp&, MainWindow&)> ask;
    const char* message;
  };
  const Row rows[] = {
      {"quit", [](VantorellMenuApp& app, MainWindow&) { app.requestQuit(); }, kQuitAlertMessage},
      {"close the main window", [](VantorellMenuApp&, MainWindow& window) { window.close(); }, kCloseAlertMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OneRuleApp scene;
    ASSERT_TRUE(scene.start());
    testsupport::RealDaemon& daemon = scene.daemon;
    std::unique_ptr<VantorellMenuApp>& app = scene.app;
    QPointer<MainWindow> window = scene.window;
    PolicyViewModel* policy = scene.policy;
    ASSERT_TRUE(policy->setEnabledFile("mine", false));
    StatusViewModel& status = window->model().statusVM();
    const auto poll = [&] {
      bool polled = false;
      status.fetchStatus([&] { polled = true; });
      return WaitFor([&] { return polled; });
    };
    const auto offersSave = [](QMessageBox* box) {
      for (QAbstractButton* b : box->buttons()) {
        if (box->buttonRole(b) == QMessageBox::AcceptRole) return true;
      }
      return false;
    };
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(poll());
    ASSERT_TRUE(WaitFor([&] { return window->model().saveBlockedReason().has_value(); }));
    row.ask(*app, *window);
    QPointer<QMessageBox> box;
    ASSERT_TRUE(WaitFor([&] { return (box = UnsavedQuestion()) != nullptr; }));
    EXPECT_FALSE(offersSave(box));
    EXPECT_NE(box->informativeText().indexOf("isn't answering"), -1) << box->informativeText().toStdString();

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_TRUE(poll());
    EXPECT_TRUE(WaitFor([&] { return box && offersSave(box); }, 20s))
        << (box ? box->informativeText().toStdString() : "the question went");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QString::fromUtf8(row.message));

    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(poll());
    EXPECT_TRUE(WaitFor([&] { return box && !offersSave(box); }, 20s));
    ASSERT_TRUE(box);
    QTest::mouseClick(box->escapeButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return box.isNull(); }));
    EXPECT_TRUE(window->model().isDirty());
    EXPECT_TRUE(window->isVisible());
    policy->discardDraft();
    app.reset();
  }
}

// About shows the version the application compares updates against.
TEST(AppStart, AboutShowsTheVersionTheApplicationKnows) {
  AppScene scene;
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  app->showSettingsWindow();
  SettingsWindow* settings = Shown<SettingsWindow>();
  ASSERT_TRUE(settings);
  settings->sidebar()->clickRow(SettingsPane::about);
  auto* about = settings->findChild<AboutPane*>();
  ASSERT_TRUE(about);
  EXPECT_EQ(about->versionLine().toStdString(), "Version " + VersionCompat::menuBundleVersionRaw().value_or("?"));
  app.reset();
}

// The password prompt's queued call still on its way when the application
// goes: it opens without reading the freed application (in the light
// scheme), and the rights the application installed go with it.
TEST(AppStart, APromptQueuedWhenTheApplicationGoesReadsNothingOfIt) {
  AppScene scene;
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  std::shared_ptr<AuthorizationServices> services = DefaultAuthorizationServices();
  AuthorizationRef ref = 0;
  ASSERT_EQ(services->create(&ref), errAuthorizationSuccess);
  std::atomic<bool> asking{false};
  std::atomic<bool> answered{false};
  AuthorizationStatus status = errAuthorizationSuccess;
  std::thread worker([&] {
    asking = true;
    status = services->copyRight(ref, kPolicyWriteRight, kAuthorizationFlagInteractionAllowed);
    answered = true;
  });
  // The worker posts the prompt's call at once; no event is handled meanwhile.
  while (!asking) std::this_thread::yield();
  std::this_thread::sleep_for(300ms);
  app.reset();
  EXPECT_NE(DefaultAuthorizationServices(), services);
  QPointer<PasswordPromptDialog> prompt;
  const bool shown = WaitFor([&] { return (prompt = Shown<PasswordPromptDialog>()) != nullptr; });
  if (prompt) QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return answered.load(); }));
  worker.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(status, errAuthorizationCanceled);
}

// Stands in for the desktop's browser: what the application
// asked to open, in order.
class OpenedLinks : public QObject {
  Q_OBJECT

 public:
  explicit OpenedLinks(const QStringList& schemes) : schemes_(schemes) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~OpenedLinks() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }

 private:
  QStringList schemes_;
};

// Each place's link button, clicked: the link goes to the desktop's opener.
TEST(AppStart, TheLinkButtonsOpenTheirLinksOnTheDesktop) {
  AppScene scene;
  scene.daemon.setStatus(R"("standalone":true,"announcements_enabled":true)");
  // The feed's cache brings a banner.
  const std::string cache = vantorell::mac::ResolveBuiltinPath("/Library/Caches/Orvane/announcements_cache.json");
  std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
  testsupport::WriteFileText(
      cache, R"({"schema_version":1,"latest_version":"9.0.0","banner":{"id":"b1","severity":"info","text":"News",)"
             R"("link":"https://www.brantova.com/orvane/news","dismissable":true}})");
  OpenedLinks opened({QStringLiteral("https")});
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);

  // The settings window at one pane, chosen in its sidebar.
  const auto settingsPane = [&](const char* pane) {
    app->showSettingsWindow();
    SettingsWindow* settings = Shown<SettingsWindow>();
    QWidget* row = settings ? settings->findChild<QWidget*>(QString::fromLatin1(pane)) : nullptr;
    if (row) QTest::mouseClick(row, Qt::LeftButton);
    return settings;
  };
  const auto byName = [](QWidget* root, const QString& name) -> QAbstractButton* {
    if (!root) return nullptr;
    for (auto* b : root->findChildren<QAbstractButton*>()) {
      if ((b->objectName() == name || b->accessibleName() == name) && b->isVisible()) return b;
    }
    return nullptr;
  };
  struct Place {
    const char* name;
    std::function<QAbstractButton*()> button;
    const char* url;
  };
  const Place places[] = {
      {"the About pane", [&] { return byName(settingsPane("About"), QStringLiteral("Visit our Website")); },
       "https://www.brantova.com/orvane"},
      {"the Privacy pane", [&] { return byName(settingsPane("Privacy"), QStringLiteral("privacyPolicy")); },
       "https://www.brantova.com/orvane/privacy"},
      {"the main window's announcement",
       [&] { return byName(Shown<MainWindow>(), QStringLiteral("announcementOpen")); },
       "https://www.brantova.com/orvane/news"},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    opened.urls.clear();
    QAbstractButton* button = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (button = place.button()) != nullptr; }));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QString::fromLatin1(place.url))});
  }
  app.reset();
  // No window outlives the models it reads.
  EXPECT_EQ(Shown<SettingsWindow>(), nullptr);
}

// The status reply's retention in days, as the daemon applies it; none
// without an answer.
std::optional<int64_t> DaemonRetentionDays(const std::string& socketPath) {
  rapidjson::Document reply;
  try {
    const std::string text = CtlClient(socketPath).send(CtlRequest{"status", {}});
    reply.Parse(text.c_str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (reply.HasParseError() || !reply.IsObject() || !reply.HasMember("db_retention_days_limit")) return std::nullopt;
  return reply["db_retention_days_limit"].GetInt64();
}

// The built-in tool list every screen reads comes from the daemon at start,
// over the client the application wires: the daemon's own entries, live.
TEST(AppStart, TheBuiltInToolListIsTheDaemons) {
  testsupport::RealDaemon daemon;
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document reply;
  reply.Parse(daemon.Request(R"({"cmd":"get_init_applist"})").c_str());
  ASSERT_TRUE(!reply.HasParseError() && reply.IsObject() && reply.HasMember("entries") && reply["entries"].IsArray());
  std::vector<std::string> names;
  for (const auto& entry : reply["entries"].GetArray()) names.emplace_back(entry["name"].GetString());
  ASSERT_FALSE(names.empty());

  auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
  ASSERT_TRUE(app);
  const BundledAgentRegistry& registry = BundledAgentRegistry::shared();
  std::vector<std::string> shown;
  EXPECT_TRUE(WaitFor([&] {
    shown.clear();
    for (const BundledAgent& agent : registry.snapshot()) shown.push_back(agent.name);
    return registry.isLive() && shown == names;
  })) << "live: " << registry.isLive() << ", " << shown.size() << " shown of " << names.size();
  app.reset();
}

// The Settings window as the installed application wires it, on the real
// daemon: "Start at login" removes and writes the login item, the colour
// scheme chosen redraws the open windows, and a longer event retention
// reaches the daemon (one that keeps 30 days, set with the right).
TEST(AppStart, SettingsReachTheLoginItemTheWindowsAndTheDaemon) {
  testsupport::RealDaemon daemon;
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const testsupport::RunResult set =
      daemon.Ctl({"--authorize", "--password-stdin", "set-event-retention", "--days", "30"}, "open-sesame\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  auto app = testing::StartApp(testing::InstalledExecutable(daemon.root()));
  ASSERT_TRUE(app);
  MainWindow* window = Shown<MainWindow>();
  ASSERT_TRUE(window);
  app->showSettingsWindow();
  SettingsWindow* settings = Shown<SettingsWindow>();
  ASSERT_TRUE(settings);

  // The launch registered the login item: the preference is on.
  const mac::LoginItem loginItem(VantorellMenuApp::kLoginItemName, "");
  using LoginStatus = mac::LoginItem::Status;
  EXPECT_EQ(loginItem.status(), LoginStatus::enabled);
  settings->sidebar()->clickRow(SettingsPane::general);
  auto* general = settings->findChild<GeneralPane*>();
  ASSERT_TRUE(general);
  ASSERT_TRUE(general->startAtLogin()->isChecked());
  QTest::mouseClick(general->startAtLogin(), Qt::LeftButton);
  EXPECT_EQ(loginItem.status(), LoginStatus::notRegistered);
  QTest::mouseClick(general->startAtLogin(), Qt::LeftButton);
  EXPECT_EQ(loginItem.status(), LoginStatus::enabled);

  settings->sidebar()->clickRow(SettingsPane::appearance);
  auto* appearance = settings->findChild<AppearancePane*>();
  ASSERT_TRUE(appearance);
  SegmentedTab* scheme = appearance->schemeChoice();
  for (const auto& [tag, wanted] : {std::pair{"dark", tokens::Scheme::dark}, std::pair{"light", tokens::Scheme::light}}) {
    SCOPED_TRACE(tag);
    for (size_t i = 0; i < scheme->tabs().size(); ++i) {
      if (scheme->tabs()[i].first == QLatin1String(tag)) {
        QTest::mouseClick(scheme, Qt::LeftButton, {}, scheme->segmentRects()[i].center());
      }
    }
    EXPECT_EQ(ThemePalette::of(window).scheme(), wanted);
    EXPECT_EQ(ThemePalette::of(settings).scheme(), wanted);
  }

  settings->sidebar()->clickRow(SettingsPane::privacy);
  auto* privacy = settings->findChild<PrivacyPane*>();
  ASSERT_TRUE(privacy);
  const int64_t before = privacy->retention()->value();
  ASSERT_TRUE(WaitFor([&] { return DaemonRetentionDays(daemon.ctl_socket()) == before; })) << daemon.log();
  // Whether a pick is longer is judged against what the daemon holds, so the
  // pick waits until the application has heard it.
  ASSERT_TRUE(WaitFor([&] { return privacy->retentionRow()->hint() == "Orvane keeps events for 30 days."; }))
      << privacy->retentionRow()->hint().toStdString();
  QTest::mouseClick(privacy->retention()->upButton(), Qt::LeftButton);
  ASSERT_EQ(privacy->retention()->value(), before + 1);
  EXPECT_TRUE(WaitFor([&] { return DaemonRetentionDays(daemon.ctl_socket()) == before + 1; })) << daemon.log();
  app.reset();
}

// The Settings window's Privacy pane, opened as the application opens it.
PrivacyPane* OpenPrivacyPane(VantorellMenuApp& app) {
  app.showSettingsWindow();
  SettingsWindow* settings = Shown<SettingsWindow>();
  if (!settings) return nullptr;
  settings->sidebar()->clickRow(SettingsPane::privacy);
  return settings->findChild<PrivacyPane*>();
}

// The user's longer retention reaches a daemon that starts after the
// application (holding the 30 days it kept), and Settings says what the
// daemon holds.
TEST(AppStart, RetentionReachesADaemonStartedAfterTheApplication) {
  testsupport::RealDaemon daemon;
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const testsupport::RunResult set =
      daemon.Ctl({"--authorize", "--password-stdin", "set-event-retention", "--days", "30"}, "open-sesame\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  ASSERT_EQ(daemon.Stop(), 0);
  std::filesystem::create_directories(std::filesystem::path(env.prefsPath()).parent_path());
  testsupport::WriteFileText(env.prefsPath(), R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":90})");
  auto app = testing::StartApp(testing::InstalledExecutable(daemon.root()));
  ASSERT_TRUE(app);
  PrivacyPane* privacy = OpenPrivacyPane(*app);
  ASSERT_TRUE(privacy);
  EXPECT_EQ(privacy->retentionRow()->hint(), "");

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitFor([&] { return DaemonRetentionDays(daemon.ctl_socket()) == 90; }, std::chrono::seconds(30)))
      << daemon.log();
  EXPECT_TRUE(WaitFor([&] { return privacy->retentionRow()->hint() == "Orvane keeps events for 90 days."; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(privacy->retention()->text(), "90 days");
  app.reset();
}

// Apply in the Privacy pane as the installed application wires it, on the
// real daemon: a shorter retention, and the user's choice while the daemon
// keeps every event (a store started anew holds none), each ask the
// password in the application's sheet and reach the daemon, and the row
// says what the daemon holds as soon as Apply succeeded.
TEST(AppStart, ThePrivacyPanesApplyReachesTheDaemonThroughThePasswordSheet) {
  struct Row {
    const char* what;
    bool daemonHolds30;            // else it keeps every event
    std::optional<int64_t> chosen;  // the user's choice in the preferences
    int clicksDown;
    int64_t applied;
    QString waiting;  // the row's hint before Apply
  } rows[] = {
      {"a shorter retention", true, std::nullopt, 1, 29,
       "A shorter retention deletes older events: applying it asks for an administrator\u2019s password."},
      {"the user's choice while every event is kept", false, 31, 0, 31,
       "Orvane keeps every event until you apply your 31 days: applying it asks for an administrator\u2019s "
       "password."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::RealDaemon daemon;
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    if (row.daemonHolds30) {
      const testsupport::RunResult set =
          daemon.Ctl({"--authorize", "--password-stdin", "set-event-retention", "--days", "30"}, "menu-pw\n");
      ASSERT_EQ(set.exit_code, 0) << set.err;
    }
    if (row.chosen) {
      std::filesystem::create_directories(std::filesystem::path(env.prefsPath()).parent_path());
      testsupport::WriteFileText(env.prefsPath(), R"({"com.brantova.orvane.menu.prefs.eventRetentionDays":)" +
                                                      std::to_string(*row.chosen) + "}");
    }
    auto app = testing::StartApp(testing::InstalledExecutable(daemon.root()));
    ASSERT_TRUE(app);
    PrivacyPane* privacy = OpenPrivacyPane(*app);
    ASSERT_TRUE(privacy);
    const QString held = row.daemonHolds30 ? QString("Orvane keeps events for 30 days.") : row.waiting;
    ASSERT_TRUE(WaitFor([&] { return privacy->retentionRow()->hint() == held; }, 30s))
        << privacy->retentionRow()->hint().toStdString();
    for (int i = 0; i < row.clicksDown; ++i) QTest::mouseClick(privacy->retention()->downButton(), Qt::LeftButton);
    EXPECT_EQ(privacy->retention()->value(), row.applied);
    EXPECT_EQ(privacy->retentionRow()->hint(), row.waiting);
    ASSERT_TRUE(privacy->applyRetention()->isVisibleTo(privacy));

    QTest::mouseClick(privacy->applyRetention(), Qt::LeftButton);
    PasswordPromptDialog* sheet = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (sheet = Shown<PasswordPromptDialog>()) != nullptr; }, 20s));
    sheet->passwordField()->setText(QStringLiteral("menu-pw"));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !privacy->applyRetention()->isVisibleTo(privacy); }, 20s));
    EXPECT_EQ(DaemonRetentionDays(daemon.ctl_socket()), row.applied) << daemon.log();
    // Said at once, not a poll later.
    EXPECT_EQ(privacy->retentionRow()->hint(), QString("Orvane keeps events for %1 days.").arg(row.applied));
    app.reset();
  }
}

// A shorter retention applied while the daemon keeps its events in memory
// (a full disk) is refused with the daemon's reason; once the daemon starts
// again on a disk with room, the reason goes with that run.
TEST(AppStart, ARetentionRefusedWhileEventsAreInMemoryGoesWithThatDaemonRun) {
  testsupport::RealDaemon daemon;
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string saved = daemon.root() + "/state-before";
  std::filesystem::copy(daemon.state(), saved, std::filesystem::copy_options::recursive);
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon.state(), 8 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  std::filesystem::copy(saved, daemon.state(), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(disk->Fill());
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  auto app = testing::StartApp(testing::InstalledExecutable(daemon.root()));
  ASSERT_TRUE(app);
  PrivacyPane* privacy = OpenPrivacyPane(*app);
  ASSERT_TRUE(privacy);
  ASSERT_TRUE(WaitFor([&] {
    const auto& status = Shown<MainWindow>()->model().statusVM().status();
    return status && status->eventStoreStatus == "in_memory";
  }, 30s));
  QTest::mouseClick(privacy->retention()->downButton(), Qt::LeftButton);
  ASSERT_TRUE(privacy->applyRetention()->isVisibleTo(privacy));
  QTest::mouseClick(privacy->applyRetention(), Qt::LeftButton);
  PasswordPromptDialog* sheet = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (sheet = Shown<PasswordPromptDialog>()) != nullptr; }, 20s));
  sheet->passwordField()->setText(QStringLiteral("menu-pw"));
  QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return privacy->retentionRow()->hint().startsWith("Events are kept in memory only"); },
                      20s))
      << privacy->retentionRow()->hint().toStdString();

  ASSERT_EQ(daemon.Stop(), 0);
  disk->Free();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitFor([&] { return !privacy->retentionRow()->hint().contains("in memory"); }, 30s))
      << privacy->retentionRow()->hint().toStdString();
  app.reset();
  ASSERT_EQ(daemon.Stop(), 0);
}

// A personal install whose rules were never saved (version 0): once the
// launch's first run has opened the setup gate, the wizard's window comes up
// by itself, with nothing but the application's own start to open it.
TEST(AppStart, AFirstRunOpensTheWizardByItselfAtLaunch) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
  testing::ReadyAppScene scene(options);
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  OnboardingWindowController& wizard = OnboardingWindowController::shared();
  ASSERT_FALSE(wizard.window());
  ASSERT_TRUE(scene.startApp());
  QPointer<QWidget> window;
  ASSERT_TRUE(WaitFor([&] { return (window = wizard.window()) && window->isVisible(); }, std::chrono::seconds(30)));
  window->close();
  EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
}

// The popover as the shield's click opens it on the real daemon, whose
// update check is on: each offer the feed's cache brings shows its link, and
// the link's click goes to the desktop's opener.
TEST(AppStart, ThePopoversLinksOpenOnTheDesktop) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
  // The daemon's update check follows its announcements check; its feed
  // lies nowhere, so the cache the test writes stays as written.
  options.extra_config = "announcements_check_enabled=1\nannouncements_url=https://127.0.0.1:9/feed.json\n";
  testing::ReadyAppScene scene(options);
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  const std::string cache = vantorell::mac::ResolveBuiltinPath("/Library/Caches/Orvane/announcements_cache.json");
  std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
  const auto offer = [&](const std::string& minSystem) {
    testsupport::WriteFileText(
        cache, R"({"schema_version":1,"latest_version":"99.0.0","personal_update":{)"
               R"("pkg_url":"https://brantova.com/dl/vantorell.pkg","pkg_sha256":")" + std::string(64, 'c') +
                   R"(","min_macos_version":")" + minSystem + R"(","team_id":"Q8MD4T7HXN",)"
                   R"("release_notes_url":"https://brantova.com/notes/99.0"}})");
  };
  OpenedLinks opened({QStringLiteral("https")});
  ASSERT_TRUE(scene.startApp());
  QSystemTrayIcon& tray = scene.app().statusIcon().tray();

  struct Case {
    const char* offer;
    const char* minSystem;
    const char* button;
    QString url;
  };
  const Case cases[] = {
      {"an update this system takes", "14.0", "updateWhatsNew", QStringLiteral("https://brantova.com/notes/99.0")},
      {"an update that needs a newer system", "15.0", "howToUpdateLink",
       QString::fromLatin1(MacOSUpgradeRequiredBanner::kHowToUpdateUrl)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer);
    offer(c.minSystem);
    opened.urls.clear();
    // As the tray host reports a press on the shield; the offer is read
    // again each time the popover comes on screen.
    emit tray.activated(QSystemTrayIcon::Trigger);
    QAbstractButton* link = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      PopoverWindow* popover = Shown<PopoverWindow>();
      if (!popover) return false;
      for (QAbstractButton* b : popover->findChildren<QAbstractButton*>(QString::fromLatin1(c.button))) {
        if (b->isVisible()) link = b;
      }
      return link != nullptr;
    }));
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(c.url)});
    emit tray.activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(WaitFor([] { return Shown<PopoverWindow>() == nullptr; }));
  }
}

// Qt's scroll-bar menu would run a loop of its own inside the right-button
// press, in which a window a finished save closes could be freed under the
// press. Through the window system as a user's press comes, no menu opens.
// Nor does a drag of selected text start, which would run one inside the
// mouse move. Then the application goes, and the setup window and the wizard it opened
// go with it: the shared controllers keep no way back to what it owned.
TEST(AppStart, AScrollBarsPressPopsNoMenuAndNoWindowOutlivesTheApplication) {
  AppScene scene;
  auto app = testing::StartApp(testing::DevTreeExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  app->showSettingsWindow();
  QWidget* window = Shown<SettingsWindow>();
  ASSERT_TRUE(window);
  // A scroll area of the settings window, its bar kept on screen whatever it holds.
  QAbstractScrollArea* area = nullptr;
  for (auto* a : window->findChildren<QAbstractScrollArea*>()) {
    if (a->isVisible()) area = a;
  }
  ASSERT_TRUE(area);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(WaitFor([&] { return bar->isVisible(); }));
  EXPECT_TRUE(testing::RightPressPopsNothing(bar, bar->rect().center()));
  {
    QPlainTextEdit reason(QStringLiteral("a reason typed here, long enough to drag"));
    reason.resize(400, 100);
    reason.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reason));
    reason.selectAll();
    EXPECT_FALSE(testing::PressAndMoveStartsADrag(reason.viewport(), QPoint(12, 10)));
  }

  app->togglePopover();
  PopoverWindow* popover = Shown<PopoverWindow>();
  ASSERT_TRUE(popover);
  QAbstractButton* finish = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (finish = popover->root()->finishSetupButton()) != nullptr; }));
  QTest::mouseClick(finish, Qt::LeftButton);
  QPointer<QWidget> setup = SetupWindowController::shared().window();
  OnboardingWindowController::shared().show();
  QPointer<QWidget> wizard = OnboardingWindowController::shared().window();
  ASSERT_TRUE(setup && wizard);
  app.reset();
  EXPECT_TRUE(setup.isNull());
  EXPECT_TRUE(wizard.isNull());
  EXPECT_FALSE(SetupWindowController::shared().runFirstRunAndStartRelay);
  OnboardingWindowController::shared().show();
  EXPECT_EQ(OnboardingWindowController::shared().window(), nullptr);
}

}  // namespace
}  // namespace vantorell::menu

#include "app_start_e2e.moc"
