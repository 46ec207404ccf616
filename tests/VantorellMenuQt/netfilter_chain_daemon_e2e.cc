// The whole network-filter chain on real binaries: a rule in orvaned's local
// policy reaches OrvaneNetFilter's verdict through the installed
// VantorellMenu (installed with its tools; first run, relay) and the root
// filter configuration service, and a policy change made with orvanectl follows the same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/ctl/daemon_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

using namespace std::chrono_literals;

const char kDenyTen[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
    R"("network_rules":[{"id":"deny-ten","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]}],"agents":[]})";
const char kNoRules[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
// The injected AI agent's flow (its pid and pidversion) to 10.1.2.3:443.
const char kAgentFlow[] =
    R"({"pid":3999001,"pidversion":77,"remote_host":"10.1.2.3","remote_port":"443","protocol":6})" "\n";
const char kEnabledProbe[] = R"({"error":null,"hasProviderConfiguration":true,"isEnabled":true})" "\n";

class NetworkFilterChain : public ::testing::Test {
 protected:
  void TearDown() override {
    // The filter runs in a session of its own (started by the stand-in):
    // stop it by its heartbeat, as the system tool does.
    if (daemon_) testsupport::RunProgram(SYSTEMEXTENSIONSCTL_PATH, {"stop"}, daemon_->Environment());
  }
  std::string Verdict() const {
    const std::string reply = testsupport::ExchangeOverUnixSocket(filter_socket_, kAgentFlow);
    const size_t at = reply.find(R"("verdict":")");
    if (at == std::string::npos) return reply;
    return reply.substr(at + 11, reply.find('"', at + 11) - at - 11);
  }

  std::unique_ptr<testsupport::RealDaemon> daemon_;
  std::string filter_socket_;
};

TEST_F(NetworkFilterChain, ARuleSavedInTheDaemonReachesTheFiltersVerdict) {
  if (::geteuid() != 0) GTEST_SKIP() << "the filter configuration service runs as root";
  testsupport::RealDaemon::Options options;
  options.local_policy = kDenyTen;
  daemon_ = std::make_unique<testsupport::RealDaemon>(options);
  testsupport::RealDaemon& daemon = *daemon_;
  daemon.SetConsoleUser(::getuid());
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":console-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u)
      << daemon.log();

  // The installed application with its tools, as every install makes it:
  // root's, writable by root only.
  const std::string macos = daemon / "Applications/Orvane.app/Contents/MacOS";
  const std::string installed = macos + "/VantorellMenu";
  const auto install =
      testsupport::RunProgram(INSTALL_APP_SCRIPT, {std::filesystem::path(VANTORELL_MENU_PATH).parent_path(), macos});
  ASSERT_EQ(install.exit_code, 0) << install.err;

  // At its built-in place under the root, where the application looks.
  const std::string service_socket = daemon / "var/run/vantorell/filter-config.sock";
  auto service = daemon.Launch({"--socket", service_socket}, FILTER_CONFIG_SERVICE_PATH);
  ASSERT_TRUE(testsupport::PollUntil([&] { return ::access(service_socket.c_str(), F_OK) == 0; }, 10s))
      << service->Stderr();

  filter_socket_ = daemon / "var/run/vantorell/netfilter-flows.sock";
  const std::string start_filter = std::string("env -u ORVANE_NETFILTER_START_COMMAND ") + SYSTEMEXTENSIONSCTL_PATH +
                                   " start --socket '" + filter_socket_ + "'";
  auto app = daemon.Launch({"-platform", "offscreen"}, installed,
                           {"HOME=/home/console", "ORVANE_NETFILTER_START_COMMAND=" + start_filter});

  // The first run ends ready: the configuration is Orvane's and switched on.
  // Each probe starts the application, so it is asked only once the filter's
  // socket exists (switching the configuration on is what starts the filter).
  testsupport::RunResult probe;
  const auto run_probe = [&] {
    // No display: the probe needs none.
    auto env = daemon.Environment();
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="});
    probe = testsupport::RunProgram(installed, {"--probe-netfilter"}, env);
    return probe.out == kEnabledProbe;
  };
  const bool enabled = testsupport::PollUntil(
      [&] { return ::access(filter_socket_.c_str(), F_OK) == 0 && run_probe(); }, 60s, 10ms);
  if (!enabled) run_probe();
  ASSERT_TRUE(enabled) << probe.out << probe.err << app->Stderr() << service->Stderr();
  EXPECT_EQ(probe.exit_code, 0);

  std::string verdict;
  EXPECT_TRUE(testsupport::PollUntil([&] { return (verdict = Verdict()) == "drop"; }, 20s, 10ms))
      << verdict << app->Stderr();

  const std::string policy = daemon / "no-rules.json";
  testsupport::WriteFileText(policy, kNoRules);
  const auto set = daemon.Ctl({"--authorize", "--password-stdin", "--authority-socket", daemon.authority_socket(),
                               "set-local-policy", "--file", policy, "--expected-version", "1"},
                              "console-pw\n");
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  EXPECT_TRUE(testsupport::PollUntil([&] { return (verdict = Verdict()) == "allow"; }, 20s, 10ms))
      << verdict << app->Stderr();
  app->Stop();
  service->Stop();
  // The installed copy found its extension tool beside it (the state it
  // showed came from the tool, not from a failed start).
  EXPECT_EQ(app->Stderr().find("systemextensionsctl fallback failed"), std::string::npos) << app->Stderr();
}

}  // namespace
