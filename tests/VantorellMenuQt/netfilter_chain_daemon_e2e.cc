// The whole network-filter chain on real binaries: a rule in orvaned's local
// policy reaches OrvaneNetFilter's verdict through the installed
// VantorellMenu (installed with its tools; first run, relay) and the root
// filter configuration service, and each policy change made with orvanectl
// follows the same way, the largest network policy the daemon accepts too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shared/protocol/ctl_limits.h"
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
// The largest network policy one save carries: the list's 100 rules, each
// denying 180 ranges 10.R.D.0/24 (R the rule, D the destination). Its
// compiled state is several times the 256 KiB stream line.
std::string LargestNetworkPolicy() {
  std::string rules;
  for (int r = 0; r < 100; ++r) {
    rules += std::string(r == 0 ? "" : ",") + R"({"id":"deny-ranges-)" + std::to_string(r) +
             R"(","action":"deny","destinations":[)";
    for (int d = 0; d < 180; ++d) {
      rules += std::string(d == 0 ? "" : ",") + R"({"cidr":"10.)" + std::to_string(r) + "." + std::to_string(d) +
               R"(.0/24"})";
    }
    rules += "]}";
  }
  return R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[)" + rules +
         R"(],"agents":[]})";
}
const char kEnabledProbe[] = R"({"error":null,"hasProviderConfiguration":true,"isEnabled":true})" "\n";

class NetworkFilterChain : public ::testing::Test {
 protected:
  void TearDown() override {
    // The filter runs in a session of its own (started by the stand-in):
    // stop it by its heartbeat, as the system tool does.
    if (daemon_) testsupport::RunProgram(SYSTEMEXTENSIONSCTL_PATH, {"stop"}, daemon_->Environment());
  }
  // The filter's verdict on the injected AI agent's flow (its pid and
  // pidversion) to host:443.
  std::string Verdict(const std::string& host = "10.1.2.3") const {
    const std::string flow =
        R"({"pid":3999001,"pidversion":77,"remote_host":")" + host + R"(","remote_port":"443","protocol":6})" "\n";
    const std::string reply = testsupport::ExchangeOverUnixSocket(filter_socket_, flow);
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

  // Each save is followed by the filter's verdicts: on an address a rule
  // denies (if any) and on one no rule names.
  struct Save {
    const char* what;
    std::string policy;
    const char* denied;
    const char* allowed;
  };
  const Save saves[] = {
      {"no rules", kNoRules, nullptr, "10.1.2.3"},
      // The last rule's last range: the whole state reached the filter.
      {"100 rules x 180 CIDRs", LargestNetworkPolicy(), "10.99.179.5", "10.200.0.1"},
  };
  int version = 1;
  for (const Save& save : saves) {
    SCOPED_TRACE(save.what);
    const std::string policy = daemon / "policy.json";
    testsupport::WriteFileText(policy, save.policy);
    const auto set = daemon.Ctl({"--authorize", "--password-stdin", "--authority-socket", daemon.authority_socket(),
                                 "set-local-policy", "--file", policy, "--expected-version", std::to_string(version++)},
                                "console-pw\n");
    ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
    if (save.denied) {
      EXPECT_TRUE(testsupport::PollUntil([&] { return (verdict = Verdict(save.denied)) == "drop"; }, 20s, 10ms))
          << verdict << app->Stderr();
    }
    EXPECT_TRUE(testsupport::PollUntil([&] { return (verdict = Verdict(save.allowed)) == "allow"; }, 20s, 10ms))
        << verdict << app->Stderr();
  }
  // The largest state is far over the stream line the relay once read.
  const auto state = daemon.Ctl({"get-network-state"});
  EXPECT_GT(state.out.size(), orvane::protocol::kMaxStreamLineBytes) << state.err;

  app->Stop();
  service->Stop();
  // The installed copy found its extension tool beside it (the state it
  // showed came from the tool, not from a failed start).
  EXPECT_EQ(app->Stderr().find("systemextensionsctl fallback failed"), std::string::npos) << app->Stderr();
}

}  // namespace
