// The setup checklist window over the real extension state, status view model
// (answered by a scripted daemon) and network-filter first run: the rows of a
// fresh machine, a grant, fronting on a second show and closing itself once
// setup is complete.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <mutex>

#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/Models/SettingsDeepLink.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Setup/SetupWindow.h"
#include "support/DaemonScene.h"
#include "support/SetupScene.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;

using testing::SetupScene;

TEST(SetupWindow, FreshMachineGrantFrontAndCloseWhenComplete) {
  SetupScene scene;
  scene.show();
  QWidget* window = SetupWindowController::shared().window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Finish setting up Orvane"));
  EXPECT_GE(window->width(), 460);
  EXPECT_GE(window->height(), 320);
  EXPECT_TRUE(scene.logged("SetupWindowController: show() \u2014 created + fronting"));

  std::vector<std::string> ids;
  for (const SetupStep& s : scene.list()->stepSet().visibleSteps()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"se", "fda", "enforcement", "netfilter"}));
  EXPECT_EQ(scene.rowTitle("se"), QStringLiteral("Approve the Security Extension"));
  EXPECT_EQ(scene.rowTitle("fda"), QStringLiteral("Grant Full Disk Access"));
  EXPECT_EQ(scene.rowTitle("enforcement"), QStringLiteral("Protection running"));
  EXPECT_EQ(scene.rowTitle("netfilter"), QStringLiteral("Approve the Network Filter"));
  for (const char* id : {"fda", "enforcement", "netfilter"}) EXPECT_EQ(scene.action(id), nullptr) << id;
  ASSERT_NE(scene.action("se"), nullptr);
  EXPECT_EQ(scene.action("se")->text(), QStringLiteral("Grant"));
  EXPECT_NE(scene.list()->findChild<QLabel*>(QStringLiteral("noSettingsPaneNote")), nullptr);

  // "Grant" submits one activation and points at the extensions pane; the
  // row then waits.
  QTest::mouseClick(scene.action("se"), Qt::LeftButton);
  EXPECT_EQ(scene.manager->activations, 1);
  ASSERT_EQ(scene.opened.size(), 1u);
  EXPECT_EQ(scene.opened[0], SettingsDeepLink::endpointSecurityExtensions(14));
  ASSERT_TRUE(WaitFor([&] { return scene.row("se") && scene.action("se") == nullptr; }));

  scene.show();
  EXPECT_TRUE(scene.logged("SetupWindowController: show() \u2014 window already exists, fronting"));
  EXPECT_EQ(SetupWindowController::shared().window(), window);

  // Extension approved, enforcement on, filter ready: the gate opens and the
  // window closes itself.
  scene.extension.applyCommandLineStatus(SystemExtensionState::CommandLineStatus::activated);
  scene.fetchStatus(R"("standalone":true,"enforcement_active":true)");
  EXPECT_TRUE(window->isVisible());
  bool ran = false;
  scene.filter.runFirstRun([&] { ran = true; });
  ASSERT_TRUE(WaitFor([&] { return ran; }));
  ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
  EXPECT_TRUE(scene.logged("SetupWindowController: close()"));
  EXPECT_EQ(SetupWindowController::shared().window(), window);  // kept, only hidden
}

TEST(SetupWindow, FullDiskAccessRowOpensItsPaneAndReasonsArePlain) {
  SetupScene scene;
  scene.extension.applyCommandLineStatus(SystemExtensionState::CommandLineStatus::activated);
  scene.fetchStatus(R"("standalone":true,"enforcement_active":false,"setup_state":"needs_full_disk_access")");
  scene.show();
  ASSERT_NE(scene.action("fda"), nullptr);
  EXPECT_EQ(scene.action("fda")->text(), QStringLiteral("Open Full Disk Access"));
  QTest::mouseClick(scene.action("fda"), Qt::LeftButton);
  EXPECT_EQ(scene.opened, std::vector<std::string>{SettingsDeepLink::kFullDiskAccess});
  EXPECT_EQ(scene.manager->activations, 0);

  // Another setup state: the daemon's reason shows as a note, never as markup.
  scene.fetchStatus(
      R"("standalone":true,"enforcement_active":false,"setup_state":"other","setup_reason":"<b>no</b> start")");
  ASSERT_NE(scene.row("enforcement_unavailable"), nullptr);
  auto* note = scene.row("enforcement_unavailable")->findChild<QLabel*>(QStringLiteral("stepNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QStringLiteral("<b>no</b> start"));
  EXPECT_EQ(note->textFormat(), Qt::PlainText);
  EXPECT_EQ(scene.action("enforcement_unavailable"), nullptr);
}

}  // namespace
}  // namespace vantorell::menu
