// The task-bar presence follows the regular windows: regular while one is
// active, accessory once the last visible one closes; one controller per
// window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <vector>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"

namespace vantorell::menu {
namespace {

struct RecordingClient : ActivationPolicyClient {
  void setActivationPolicy(ActivationPolicy policy) override { seen.push_back(policy); }
  std::vector<ActivationPolicy> seen;
};

TEST(DockFollowsWindowController, FollowsActivationAndTheLastClose) {
  RecordingClient client;
  bool othersVisible = true;
  QWidget window;
  auto* controller =
      DockFollowsWindowController::attach(&window, client, [&](const QWidget*) { return othersVisible; });
  EXPECT_EQ(DockFollowsWindowController::attach(&window, client, nullptr), controller);  // first one kept
  window.show();
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&window, &activate);
  ASSERT_FALSE(client.seen.empty());
  EXPECT_EQ(client.seen.back(), ActivationPolicy::regular);

  window.close();  // the settings window closes while the main window stays
  EXPECT_EQ(client.seen.back(), ActivationPolicy::regular);
  window.show();
  othersVisible = false;
  window.close();  // the last regular window
  EXPECT_EQ(client.seen.back(), ActivationPolicy::accessory);
}

TEST(DockFollowsWindowController, DefaultPredicateCountsOtherVisibleWindowsOnly) {
  QWidget a, b;
  a.show();
  EXPECT_FALSE(DockFollowsWindowController::defaultOtherMainWindowsVisible(&a));
  b.show();
  EXPECT_TRUE(DockFollowsWindowController::defaultOtherMainWindowsVisible(&a));
  QWidget popup(nullptr, Qt::Popup);
  b.hide();
  popup.show();
  EXPECT_FALSE(DockFollowsWindowController::defaultOtherMainWindowsVisible(&a));
}

}  // namespace
}  // namespace vantorell::menu
