// The installed application started in this process on a real orvaned, with
// what its network filter's first run needs to end ready: the console user
// known to the fixture authority, the application's control socket passed
// through to the daemon (a proxy the test can make refuse subscriptions), the
// filter configuration service in process (it takes this test binary for the
// installed application) and the real filter extension, which the
// activation starts as the stand-in does: OrvaneNetFilter on the daemon's
// root (its heartbeat where the daemon reads it, and where the
// application's extension manager looks), reading the application's filter
// configuration and deciding the flows of one scripted AI tool's process.
//
//   ReadyAppScene scene(options);
//   ASSERT_TRUE(scene.prepare());
//   REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
//   ASSERT_TRUE(scene.startApp());
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
#include "tests/support/unix_socket.h"

namespace vantorell::menu::testing {

class ReadyAppScene {
 public:
  static constexpr const char* kPassword = "console-pw";

  explicit ReadyAppScene(testsupport::RealDaemon::Options options) : daemon_(std::move(options)), env_(root_.path()) {}
  ~ReadyAppScene() {
    app_.reset();  // before the daemon and the services it talks to
    stopFilter();
    ::unsetenv("ORVANE_NETFILTER_START_COMMAND");
  }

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
    // The filter's status folder on the daemon's root, seen from the
    // application's root too; the filter makes it when it starts.
    const std::filesystem::path appStatus = std::filesystem::path(mac::NetfilterHeartbeatPath()).parent_path();
    filterStatus_ = daemon_.root() + appStatus.string().substr(root_.path().size());
    std::filesystem::create_directories(appStatus.parent_path());
    std::filesystem::create_directory_symlink(filterStatus_, appStatus);
    std::ofstream(daemon_ / "tool-processes.json") << kToolProcessTable;
    flows_ = daemon_ / "nf.sock";
    const std::string start = "setsid -f env VANTORELL_ROOT='" + daemon_.root() + "' '" ORVANE_NETFILTER_PATH
                              "' --socket '" + flows_ + "' --config-dir '" + PlatformFilterManager::defaultDir() +
                              "' --process-table '" + (daemon_ / "tool-processes.json") +
                              "' --log-level error </dev/null >>'" + (daemon_ / "filter.log") + "' 2>&1";
    ::setenv("ORVANE_NETFILTER_START_COMMAND", start.c_str(), 1);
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

  // The running filter's pid, from its heartbeat (none while it does not run).
  std::optional<pid_t> filterPid() const {
    std::ifstream in(filterStatus_ + "/heartbeat.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"pid\":");
    if (at == std::string::npos) return std::nullopt;
    const pid_t pid = static_cast<pid_t>(std::atol(text.c_str() + at + 6));
    if (pid <= 0 || ::kill(pid, 0) != 0) return std::nullopt;
    return pid;
  }
  // Stops the filter as the system stops it (it removes its heartbeat).
  bool stopFilter() {
    const std::optional<pid_t> pid = filterPid();
    if (!pid) return true;
    ::kill(*pid, SIGTERM);
    return WaitFor([&] { return !std::filesystem::exists(filterStatus_ + "/heartbeat.json"); },
                   std::chrono::seconds(20));
  }
  // The filter's verdict ("drop", "allow") on the scripted AI tool's flow to
  // `address`:443; what went wrong otherwise.
  // A filter just started (by a Retry) may say what it applies before its
  // flow socket listens: the question waits for the socket, never for the
  // answer.
  std::string verdict(const std::string& address) const {
    const std::string question = "{\"pid\":4242,\"pidversion\":7,\"remote_host\":\"" + address +
                                 "\",\"remote_port\":\"443\",\"protocol\":6}\n";
    std::string reply;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reply = testsupport::ExchangeOverUnixSocket(flows_, question)) == "<connect failed>" &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const size_t at = reply.find("\"verdict\":\"");
    return at == std::string::npos ? "no verdict: " + reply : reply.substr(at + 11, reply.find('"', at + 11) - at - 11);
  }
  // Where the filter's heartbeat lies.
  const std::string& filterStatus() const { return filterStatus_; }

  testsupport::RealDaemon& daemon() { return daemon_; }
  const std::string& root() const { return root_.path(); }
  CtlProxy& proxy() { return *proxy_; }
  const testsupport::InProcessFilterConfigService& service() const { return *service_; }
  VantorellMenuApp& app() { return *app_; }

 private:
  // An AI tool's process, known to the filter by its executable's name.
  static constexpr const char* kToolProcessTable =
      "[{\"pid\":4242,\"ppid\":1,\"comm\":\"claude-code\",\"path\":\"/opt/tools/claude-code\",\"task_cookie\":7}]";

  testsupport::RealDaemon daemon_;
  TempDir root_;
  AppEnvironment env_;
  std::optional<CtlProxy> proxy_;
  std::unique_ptr<testsupport::InProcessFilterConfigService> service_;
  std::unique_ptr<VantorellMenuApp> app_;
  std::string filterStatus_;
  std::string flows_;
};

}  // namespace vantorell::menu::testing
