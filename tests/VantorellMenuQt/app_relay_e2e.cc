// The network-state relay as the started application wires it, on the real
// daemon: the first run brings the filter up and the relay carries the
// daemon's states into the filter's configuration (saved through the filter
// configuration service). When the relay's subscriptions keep failing, its
// reason reaches the popover's banner and stays there across status polls
// with the filter still set up; Retry restarts the relay, the daemon's one
// network-state subscriber, and the state that changed meanwhile comes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <string>

#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Popover/PopoverRoot.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "support/CtlProxy.h"
#include "support/DaemonScene.h"
#include "support/ReadyAppScene.h"
#include "tests/support/files.h"
#include "tests/support/in_process_filter_config_service.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::CtlProxy;
using testing::ReadyAppScene;
using testing::WaitFor;
using namespace std::chrono_literals;

const char kDenyTen[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
    R"("network_rules":[{"id":"deny-ten","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]}],"agents":[]})";
const char kDenyEleven[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
    R"("network_rules":[{"id":"deny-eleven","action":"deny","destinations":[{"cidr":"11.0.0.0/8"}]}],"agents":[]})";
const char kBusy[] = "subscribe_network_state already subscribed";

// The compiled state in the filter's configuration ("" while none).
std::string StoredState() {
  const std::string path = PlatformFilterManager::defaultDir() + "/vendor_configuration/compiled_state.data";
  return std::filesystem::exists(path) ? testsupport::ReadFileText(path) : std::string();
}

// The popover's first-run banner message on screen, if any.
QString BannerMessage(PopoverWindow& popover) {
  for (QLabel* label : popover.findChildren<QLabel*>(QStringLiteral("message"))) {
    if (label->isVisible() && label->parentWidget()->objectName() == QStringLiteral("NetfilterFirstRunBanner")) {
      return label->text();
    }
  }
  return {};
}

KitButton* BannerRetry(PopoverWindow& popover) {
  for (KitButton* button : popover.findChildren<KitButton*>(QStringLiteral("retryButton"))) {
    if (button->isVisible()) return button;
  }
  return nullptr;
}

TEST(AppRelay, ARelayFailureShowsItsReasonUntilRetryBringsTheStateBack) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kDenyTen;
  ReadyAppScene scene(options);
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  ASSERT_TRUE(scene.startApp());
  VantorellMenuApp& app = scene.app();
  testsupport::RealDaemon& daemon = scene.daemon();
  CtlProxy& proxy = scene.proxy();
  NetworkFilterFirstRunCoordinator& filter = app.netFilterCoordinator();
  EXPECT_NE(StoredState().find(R"("id":"deny-ten")"), std::string::npos) << StoredState();
  ASSERT_TRUE(WaitFor([&] { return proxy.openSubscriptions() == 1; }));  // the relay's

  // The relay's subscriptions are refused, as while another client holds
  // the daemon's only one; the third in a row is reported.
  proxy.setRefusingSubscriptions(true);
  app.togglePopover();
  PopoverWindow* popover = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<PopoverWindow*>(w)) popover = p;
  }
  ASSERT_TRUE(popover);
  ASSERT_TRUE(WaitFor([&] { return BannerMessage(*popover).contains(kBusy); }, 30s)) << BannerMessage(*popover).toStdString();
  EXPECT_EQ(filter.uiState(), FirstRunUiState::relayFailed(kBusy));

  // Status polls come and go; the filter stays set up and the reason stays.
  const size_t polls = proxy.requestsFor("status");
  ASSERT_TRUE(WaitFor([&] { return proxy.requestsFor("status") >= polls + 2; }, 30s));
  EXPECT_TRUE(popover->root()->content());
  EXPECT_TRUE(BannerMessage(*popover).contains(kBusy)) << BannerMessage(*popover).toStdString();

  // The daemon's state changes meanwhile; the subscription is free again.
  const std::string policy = daemon / "deny-eleven.json";
  testsupport::WriteFileText(policy, kDenyEleven);
  const auto set = daemon.Ctl({"--authorize", "--password-stdin", "--authority-socket", daemon.authority_socket(),
                               "set-local-policy", "--file", policy, "--expected-version", "1"},
                              std::string(ReadyAppScene::kPassword) + "\n");
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  proxy.setRefusingSubscriptions(false);

  // Retry restarts the relay, no rival first run: the reason stays until
  // the new state gets through, then goes.
  KitButton* retry = BannerRetry(*popover);
  ASSERT_TRUE(retry);
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_FALSE(filter.isRunning());
  EXPECT_EQ(filter.uiState().kind, FirstRunUiState::Kind::ready);
  ASSERT_TRUE(WaitFor([&] { return StoredState().find(R"("id":"deny-eleven")") != std::string::npos; }, 30s))
      << StoredState();
  ASSERT_TRUE(WaitFor([&] { return filter.uiState() == FirstRunUiState{FirstRunUiState::Kind::ready, {}}; }));
  EXPECT_TRUE(WaitFor([&] { return BannerMessage(*popover).isEmpty(); }));
}

}  // namespace
}  // namespace vantorell::menu
