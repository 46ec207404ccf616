// The application's start-up wiring in this process against a scripted
// daemon, from its installed place and from a development build tree: the
// daemon extension's state is read again each time the popover or the main
// window comes on screen, a start under a root writes nothing outside it, and
// the shield's click opens and closes the popover.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include <filesystem>
#include <string>
#include <vector>

#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "VantorellMenu/Updates/UpdateController.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"
#include "tests/support/scoped_env.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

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

}  // namespace
}  // namespace vantorell::menu
