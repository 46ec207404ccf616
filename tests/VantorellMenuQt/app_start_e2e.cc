// The application's start-up wiring in this process against a scripted
// daemon, from its installed place and from a development build tree: the
// daemon extension's state is read again each time the popover or the main
// window comes on screen; the shield's click opens and closes the popover.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include <filesystem>

#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"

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

TEST(AppStart, TheInstalledPopoverReadsTheExtensionStateWhenShown) {
  AppScene scene;
  auto app = testing::StartApp(testing::InstalledExecutable(scene.root.path()));
  ASSERT_TRUE(app);
  SystemExtensionState& extension = app->seState();
  ASSERT_TRUE(Settled(extension));
  app->togglePopover();
  EXPECT_EQ(extension.pendingPropertiesRequestCount(), 1u);
  app->togglePopover();
  app.reset();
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
