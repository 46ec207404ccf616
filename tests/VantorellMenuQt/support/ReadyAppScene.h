// The installed application started in this process on a real orvaned, with
// what its network filter's first run needs to end ready: the console user
// known to the fixture authority, the application's control socket passed
// through to the daemon (a proxy the test can make refuse subscriptions), the
// filter configuration service in process (it takes this test binary for the
// installed application) and the filter extension running.
//
//   ReadyAppScene scene(options);
//   ASSERT_TRUE(scene.prepare());
//   REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
//   ASSERT_TRUE(scene.startApp());
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "platform/filter_config/filter_config_service_client.h"
#include "platform/system_extensions/linux_extension_manager.h"
#include "support/AppStart.h"
#include "support/CtlProxy.h"
#include "support/DaemonScene.h"
#include "tests/support/in_process_filter_config_service.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu::testing {

class ReadyAppScene {
 public:
  static constexpr const char* kPassword = "console-pw";

  explicit ReadyAppScene(testsupport::RealDaemon::Options options) : daemon_(std::move(options)), env_(root_.path()) {}
  ~ReadyAppScene() { app_.reset(); }  // before the daemon and the services it talks to

  // The daemon, its authority, the proxy, the filter configuration service
  // and the running filter extension.
  ::testing::AssertionResult prepare() {
    daemon_.SetConsoleUser(::getuid());
    if (!daemon_.StartFixtureAuthority({std::to_string(::getuid()) + ":" + kPassword})) {
      return ::testing::AssertionFailure() << "the fixture authority did not start";
    }
    if (!daemon_.Start()) return ::testing::AssertionFailure() << daemon_.log();
    std::filesystem::create_directories(root_.path() + "/var/run/vantorell");
    proxy_.emplace(root_.path() + "/var/run/vantorell/vantorell.sock", daemon_.ctl_socket());
    if (!proxy_->listening()) return ::testing::AssertionFailure() << "the control socket's proxy does not listen";
    std::filesystem::create_directories(PlatformFilterManager::defaultDir());
    service_ = std::make_unique<testsupport::InProcessFilterConfigService>(PlatformFilterManager::defaultDir(),
                                                                            mac::DefaultFilterConfigServiceSocketPath());
    // The filter extension runs: its activation is answered at once.
    const std::string heartbeat = mac::NetfilterHeartbeatPath();
    std::filesystem::create_directories(std::filesystem::path(heartbeat).parent_path());
    std::ofstream(heartbeat) << R"({"pid":)" << ::getpid() << "}";
    return ::testing::AssertionSuccess();
  }

  // The application from its installed place, its main window shown, its
  // filter's first run given `limits`; then that run ends, ready unless
  // `ready` is false.
  ::testing::AssertionResult startApp(FirstRunLimits limits = {}, bool ready = true) {
    app_ = StartApp(InstalledExecutable(root_.path()), limits);
    if (!app_) return ::testing::AssertionFailure() << "the application refused to start";
    NetworkFilterFirstRunCoordinator& filter = app_->netFilterCoordinator();
    if (!ready) {
      const auto ended = [&] { return filter.uiState().kind != FirstRunUiState::Kind::inProgress; };
      if (WaitFor(ended, std::chrono::seconds(60))) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the first run never ended";
    }
    if (!WaitFor([&] { return filter.uiState().kind == FirstRunUiState::Kind::ready; }, std::chrono::seconds(30))) {
      return ::testing::AssertionFailure() << "the first run ended " << FirstRunUiStateName(filter.uiState().kind);
    }
    return ::testing::AssertionSuccess();
  }

  testsupport::RealDaemon& daemon() { return daemon_; }
  const std::string& root() const { return root_.path(); }
  CtlProxy& proxy() { return *proxy_; }
  const testsupport::InProcessFilterConfigService& service() const { return *service_; }
  VantorellMenuApp& app() { return *app_; }

 private:
  testsupport::RealDaemon daemon_;
  TempDir root_;
  AppEnvironment env_;
  std::optional<CtlProxy> proxy_;
  std::unique_ptr<testsupport::InProcessFilterConfigService> service_;
  std::unique_ptr<VantorellMenuApp> app_;
};

}  // namespace vantorell::menu::testing
