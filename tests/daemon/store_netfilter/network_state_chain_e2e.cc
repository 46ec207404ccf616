// The network state from the real daemon to the real filter's verdict: the
// policy the daemon admits, its `subscribe_network_state` line, the filter
// configuration store the relay writes it to, and OrvaneNetFilter deciding a
// flow of an AI tool's process by it. Each row is one policy at or past a
// bound of the state's limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/filter_config/filter_configuration_store.h"
#include "shared/protocol/network_state_limits.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

namespace limits = orvane::protocol;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

std::string Rule(const std::string& id, const std::string& destinations, bool loopback = false) {
  return R"({"id":")" + id + R"(","action":"deny","enabled":true,"match_loopback":)" +
         (loopback ? "true" : "false") + R"(,"destinations":[)" + destinations + "]}";
}

std::string Policy(const std::string& network_rules) {
  return R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[)" +
         network_rules + R"(],"agents":[]})";
}

// 100 rules of 180 prefixes: 10.<rule>.<n>.0/24.
std::string HundredRulesOfPrefixes() {
  std::string rules;
  for (int r = 0; r < 100; ++r) {
    std::string dests;
    for (int d = 0; d < 180; ++d) {
      dests += std::string(d ? "," : "") + R"({"cidr":"10.)" + std::to_string(r) + "." + std::to_string(d) +
               R"(.0/24"})";
    }
    rules += std::string(r ? "," : "") + Rule("n" + std::to_string(r), dests);
  }
  return Policy(rules);
}

// `count` host names, `localhost` among them.
std::string HostNames(size_t count) {
  std::string dests = R"({"host":"localhost"})";
  for (size_t i = 1; i < count; ++i) dests += R"(,{"host":"h)" + std::to_string(i) + R"(.invalid"})";
  return Policy(Rule("hosts", dests, true));
}

// A process of an AI tool, known to the filter's process table by its
// executable's name.
const char kToolProcess[] = R"([{"pid":4242,"ppid":1,"comm":"claude-code","path":"/opt/tools/claude-code",)"
                            R"("task_cookie":7}])";

std::string Flow(const std::string& address) {
  return R"({"pid":4242,"pidversion":7,"remote_host":")" + address + R"(","remote_port":"443","protocol":6})";
}

class NetworkStateChain {
 public:
  explicit NetworkStateChain(const std::string& policy) {
    testsupport::RealDaemon::Options options;
    options.simulator = false;
    options.local_policy = policy;
    daemon_ = std::make_unique<testsupport::RealDaemon>(options);
  }

  testsupport::RealDaemon& daemon() { return *daemon_; }

  // Once the daemon's state is one that `ready` accepts (host names resolve
  // on the daemon's own thread), the line a new subscriber gets.
  std::string StateLine(const std::function<bool(const std::string&)>& ready) {
    if (!testsupport::PollUntil([&] { return ready(daemon_->Request(R"({"cmd":"get_network_state"})" "\n")); },
                                std::chrono::seconds(20))) {
      return "";
    }
    testsupport::LineClient stream(daemon_->ctl_socket());
    if (stream.Ask(R"({"cmd":"subscribe_network_state"})") != R"({"ok":true,"streaming":true})") return "";
    return stream.ReadLine();
  }

  // Relays `line` into the filter's configuration, as the application does,
  // and asks the real filter about each flow: its answer lines.
  std::vector<std::string> Verdicts(const std::string& line, const std::vector<std::string>& flows) {
    const std::string config = daemon_->root() + "/filter-config";
    vantorell::mac::FilterConfigurationStore store(config);
    std::string error;
    EXPECT_TRUE(store.SetVendorData("compiled_state", line, &error)) << error;
    WriteFileText(daemon_->root() + "/procs.json", kToolProcess);
    std::string input;
    for (const auto& f : flows) input += f + "\n";
    WriteFileText(daemon_->root() + "/flows.jsonl", input);
    const std::string out = daemon_->root() + "/verdicts.jsonl";
    const std::string cmd = "VANTORELL_ROOT='" + daemon_->root() + "' '" ORVANE_NETFILTER_PATH "' --config-dir '" +
                            config + "' --process-table '" + daemon_->root() + "/procs.json' --log-level error < '" +
                            daemon_->root() + "/flows.jsonl' > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> verdicts;
    const std::string text = ReadFileText(out);
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      verdicts.push_back(text.substr(at, nl - at));
    }
    return verdicts;
  }

 private:
  std::unique_ptr<testsupport::RealDaemon> daemon_;
};

bool Drops(const std::string& verdict) { return verdict.find(R"("verdict":"drop")") != std::string::npos; }

// Each admitted policy reaches the filter whole, far past a reply's size
// where it is large, and its deny holds for the tool's flow while another
// address stays open. A host rule matches through the addresses its name
// resolved to, which the state always carries.
TEST(NetworkStateChain, AdmittedPoliciesReachTheFiltersVerdict) {
  struct Row {
    const char* what;
    std::string policy;
    std::function<bool(const std::string&)> ready;
    std::string denied, open;
  };
  const Row rows[] = {
      {"100 rules of 180 prefixes", HundredRulesOfPrefixes(),
       [](const std::string& line) { return line.find(R"("id":"n99")") != std::string::npos; }, "10.99.179.7",
       "192.0.2.1"},
      {"a host rule", HostNames(3),
       [](const std::string& line) { return line.find(R"("localhost":["127.0.0.1")") != std::string::npos; },
       "127.0.0.1", "192.0.2.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NetworkStateChain chain(row.policy);
    ASSERT_TRUE(chain.daemon().Start()) << chain.daemon().log();
    const std::string line = chain.StateLine(row.ready);
    ASSERT_FALSE(line.empty()) << chain.daemon().log();
    EXPECT_LE(line.size() + 1, limits::kMaxNetworkStateBytes);
    const std::vector<std::string> verdicts = chain.Verdicts(line, {Flow(row.denied), Flow(row.open)});
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
    EXPECT_FALSE(Drops(verdicts[1])) << verdicts[1];
  }
}

// One host name past the cap is refused with its reason: the policy in
// force, and the filter's verdict by it, stay as they were.
TEST(NetworkStateChain, OneHostNamePastTheCapIsRefusedAndTheFilterKeepsItsState) {
  NetworkStateChain chain(HostNames(1));
  chain.daemon().StartFakeAuthority();
  ASSERT_TRUE(chain.daemon().Start()) << chain.daemon().log();
  const auto resolved = [](const std::string& line) {
    return line.find(R"("localhost":["127.0.0.1")") != std::string::npos;
  };
  const std::string before = chain.StateLine(resolved);
  ASSERT_FALSE(before.empty()) << chain.daemon().log();

  const std::string refused = chain.daemon().Request(
      R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,"policy":)" +
      HostNames(limits::kMaxResolvedHosts + 1) + "}\n");
  EXPECT_NE(refused.find("network rules name " + std::to_string(limits::kMaxResolvedHosts + 1) +
                         " host names; the limit is " + std::to_string(limits::kMaxResolvedHosts)),
            std::string::npos)
      << refused.substr(0, 300);

  const std::string after = chain.StateLine(resolved);
  EXPECT_EQ(after.find(R"("h1.invalid")"), std::string::npos) << "the refused rules never reach the state";
  const std::vector<std::string> verdicts = chain.Verdicts(after, {Flow("127.0.0.1")});
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
}

}  // namespace
