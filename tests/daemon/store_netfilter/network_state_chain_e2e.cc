// The network state from the real daemon to the real filter's verdict: the
// policy the daemon admits, its `subscribe_network_state` line as the
// application's client reads it, the filter configuration store the relay
// writes it to, and OrvaneNetFilter deciding a flow of an AI tool's process
// by it. Each row is one policy at or past a
// bound of the state's limit: the user's own, the organisation's as a sync
// brings it or as an older build cached it, host names resolved to more
// addresses than a name keeps, and thousands of watched processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "daemon/applist/network_merge.h"
#include "daemon/store/didizode_config.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "shared/protocol/network_state_limits.h"
#include "shared/protocol/policy_limits.h"
#include "tests/support/enforce_query.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/real_daemon.h"
#include "tests/support/team_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

namespace limits = orvane::protocol;
using testsupport::FakeAnswer;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

std::string Rule(const std::string& id, const std::string& destinations, bool loopback = false) {
  return R"({"id":")" + id + R"(","action":"deny","enabled":true,"match_loopback":)" + (loopback ? "true" : "false") +
         R"(,"destinations":[)" + destinations + "]}";
}

std::string Policy(const std::string& network_rules, const std::string& agents = "") {
  return R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[)" + network_rules +
         R"(],"agents":[)" + agents + "]}";
}

// 100 rules of 180 prefixes: 10.<rule>.<n>.0/24.
std::string HundredRulesOfPrefixes() {
  std::string rules;
  for (int r = 0; r < 100; ++r) {
    std::string dests;
    for (int d = 0; d < 180; ++d) {
      dests +=
          std::string(d ? "," : "") + R"({"cidr":"10.)" + std::to_string(r) + "." + std::to_string(d) + R"(.0/24"})";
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

// A host name the daemon's own /etc/hosts gives more addresses than a name
// keeps: 10.77.0.101 to 10.77.0.120, all written alike so the lowest are
// the first ones.
const char kManyAddressHost[] = "many.vt-chain.invalid";
constexpr int kManyAddresses = 20;
std::string ManyAddress(int i) { return "10.77.0." + std::to_string(101 + i); }

// A daemon that runs in a mount namespace of its own, where /etc/hosts (and
// /etc/host.conf, so a name may stand on several lines) are files of
// `folder`: the machine's own files are never touched. The wrapper to run.
std::string OrvanedWithOwnHostsFile(const std::string& folder) {
  std::string hosts = "127.0.0.1 localhost\n";
  for (int i = 0; i < kManyAddresses; ++i) hosts += ManyAddress(i) + " " + kManyAddressHost + "\n";
  WriteFileText(folder + "/hosts", hosts);
  WriteFileText(folder + "/host.conf", "multi on\n");
  const std::string wrapper = folder + "/orvaned-with-own-hosts";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "exec /usr/bin/unshare -m --propagation private /bin/sh -c '"
                         << "/usr/bin/mount --bind \"$1/hosts\" /etc/hosts || exit 97; "
                         << "if [ -e /etc/host.conf ]; then /usr/bin/mount --bind \"$1/host.conf\" /etc/host.conf "
                         << "|| exit 97; fi; shift; exec \"$@\"' sh '" << folder << "' '" << testsupport::OrvanedPath()
                         << "' \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);
  return wrapper;
}

// The process whose flows the filter decides.
struct Process {
  uint32_t pid;
  uint32_t cookie;
};
// An AI tool's process the filter's process table knows by its executable's
// name: its flows are the tool's by the walk of that table.
constexpr Process kToolProcess{4242, 7};
const char kProcessTable[] = R"([{"pid":4242,"ppid":1,"comm":"claude-code","path":"/opt/tools/claude-code",)"
                             R"("task_cookie":7}])";

// A tool with a name of 250 bytes, listed in the policy as an AI tool; its
// processes are known to the filter through the daemon's watch list alone.
const std::string kLongToolName = "vt-watch-" + std::string(241, 'w');
// As many as make the watch list alone (about 14 bytes a process) pass the
// 256 KiB a stream line is otherwise held to.
constexpr uint32_t kWatchedProcesses = 24000;
constexpr uint32_t kFirstWatchedPid = 3000000;
constexpr Process kNewWatchedProcess{3999999, 61};

std::string ExecOfLongTool(uint32_t pid, uint32_t cookie) {
  const std::string process = R"({"pid":)" + std::to_string(pid) + R"(,"pidversion":)" + std::to_string(cookie) +
                              R"(,"ppid":1,"euid":0,"exe":"/opt/tools/)" + kLongToolName +
                              R"(","parent_pid":1,"parent_pidversion":1})";
  return R"({"type":"AUTH_EXEC","process":)" + process + R"(,"target":)" + process + R"(,"args":[")" + kLongToolName +
         R"("]})";
}

std::string WatchEntry(Process p) { return "[" + std::to_string(p.pid) + "," + std::to_string(p.cookie) + ","; }

std::string Flow(const std::string& address, Process p = kToolProcess) {
  return R"({"pid":)" + std::to_string(p.pid) + R"(,"pidversion":)" + std::to_string(p.cookie) + R"(,"remote_host":")" +
         address + R"(","remote_port":"443","protocol":6})";
}

class NetworkStateChain {
 public:
  explicit NetworkStateChain(const std::string& policy, const std::string& binary = "", bool simulator = false)
      : NetworkStateChain([&] {
          testsupport::RealDaemon::Options options;
          options.simulator = simulator;
          options.local_policy = policy;
          options.binary = binary;
          return options;
        }()) {}
  explicit NetworkStateChain(const testsupport::RealDaemon::Options& options)
      : daemon_(std::make_unique<testsupport::RealDaemon>(options)) {}

  testsupport::RealDaemon& daemon() { return *daemon_; }

  // Once the daemon's state is one that `ready` accepts (host names resolve
  // on the daemon's own thread), the state a new subscriber gets, read by
  // the application's own client as its relay reads it.
  std::string StateLine(const std::function<bool(const std::string&)>& ready) {
    if (!testsupport::PollUntil(
            [&] {
              return ready(daemon_->Request(R"({"cmd":"get_network_state"})"
                                            "\n"));
            },
            std::chrono::seconds(20))) {
      return "";
    }
    std::string state;
    vantorell::menu::CancellationToken cancel;
    try {
      vantorell::menu::CtlClient(daemon_->ctl_socket())
          .subscribeNetworkState(
              cancel, [] {},
              [&](std::string payload) {
                state = std::move(payload);
                cancel.cancel();
              });
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the application's client: " << e.what();
    }
    return state;
  }

  // Relays `line` into the filter's configuration, as the application does,
  // and asks the real filter about each flow: its answer lines.
  std::vector<std::string> Verdicts(const std::string& line, const std::vector<std::string>& flows) {
    const std::string config = daemon_->root() + "/filter-config";
    vantorell::mac::FilterConfigurationStore store(config);
    std::string error;
    EXPECT_TRUE(store.SetVendorData("compiled_state", line, &error)) << error;
    WriteFileText(daemon_->root() + "/procs.json", kProcessTable);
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
// resolved to, which the state always carries, at most the cap of them. A
// process of a tool among thousands watched is the tool's by the watch list
// alone (the filter's own process table does not know it).
TEST(NetworkStateChain, AdmittedPoliciesReachTheFiltersVerdict) {
  testsupport::TempDir files;
  struct Row {
    const char* what;
    std::string policy;
    std::function<bool(const std::string&)> ready;
    std::string denied, open;
    std::string binary{};                                                 // empty: orvaned itself
    std::function<void(testsupport::RealDaemon&)> feed{};                 // after start, through the simulator
    std::function<void(NetworkStateChain&, const std::string&)> check{};  // on the state line
    Process process = kToolProcess;
  };
  const Row rows[] = {
      {.what = "100 rules of 180 prefixes",
       .policy = HundredRulesOfPrefixes(),
       .ready = [](const std::string& line) { return line.find(R"("id":"n99")") != std::string::npos; },
       .denied = "10.99.179.7",
       .open = "192.0.2.1"},
      {.what = "a host rule",
       .policy = HostNames(3),
       .ready = [](const std::string& line) { return line.find(R"("localhost":["127.0.0.1")") != std::string::npos; },
       .denied = "127.0.0.1",
       .open = "192.0.2.1"},
      {.what = "a host of more addresses than a name keeps",
       .policy = Policy(Rule("many", std::string(R"({"host":")") + kManyAddressHost + R"("})")),
       .ready =
           [](const std::string& line) {
             return line.find(std::string("\"") + kManyAddressHost + R"(":[")") != std::string::npos;
           },
       .denied = ManyAddress(limits::kMaxAddressesPerHost - 1),
       .open = "192.0.2.1",
       .binary = OrvanedWithOwnHostsFile(files.path()),
       .check =
           [](NetworkStateChain& chain, const std::string& line) {
             // The lowest addresses, as many as a name keeps, and the cut logged.
             std::string kept;
             for (size_t i = 0; i < limits::kMaxAddressesPerHost; ++i) {
               kept += std::string(i ? "," : "") + "\"" + ManyAddress(static_cast<int>(i)) + "\"";
             }
             EXPECT_NE(line.find(std::string("\"") + kManyAddressHost + "\":[" + kept + "]"), std::string::npos)
                 << line.substr(0, 2000);
             EXPECT_TRUE(chain.daemon().WaitForLog(std::string("hostname resolver: ") + kManyAddressHost + " has " +
                                                   std::to_string(kManyAddresses) + " addresses; the " +
                                                   std::to_string(limits::kMaxAddressesPerHost) + " lowest are kept"))
                 << chain.daemon().log();
           }},
      {.what = "thousands of watched processes of a tool with a long name",
       .policy = Policy(Rule("watched", R"({"ip":"203.0.113.9"})"),
                        R"({"name":")" + kLongToolName + R"(","display_name":"Long","enabled":true,"block":false})"),
       .ready = [](const std::string& line) { return line.find(WatchEntry(kNewWatchedProcess)) != std::string::npos; },
       .denied = "203.0.113.9",
       .open = "192.0.2.1",
       .feed =
           [](testsupport::RealDaemon& daemon) {
             // Made-up pids: the run ends long before the daemon's first
             // sweep of processes that are gone (after its first minute).
             testsupport::LineClient inject(daemon.inject_socket());
             for (uint32_t i = 0; i < kWatchedProcesses; ++i) {
               ASSERT_NE(inject.Ask(ExecOfLongTool(kFirstWatchedPid + i, 5)), "") << i;
             }
             // The newest process of the tool, started once the others are watched.
             ASSERT_NE(inject.Ask(ExecOfLongTool(kNewWatchedProcess.pid, kNewWatchedProcess.cookie)), "");
           },
       .check =
           [](NetworkStateChain&, const std::string& line) {
             EXPECT_NE(line.find(WatchEntry({kFirstWatchedPid + kWatchedProcesses - 1, 5})), std::string::npos);
             EXPECT_GT(line.size(), limits::kMaxStreamLineBytes);
           },
       .process = kNewWatchedProcess},
  };
  // A row that fails goes on to the next: each says for itself.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NetworkStateChain chain(row.policy, row.binary, /*simulator=*/row.feed != nullptr);
    if (!chain.daemon().Start()) {
      ADD_FAILURE() << chain.daemon().log();
      continue;
    }
    if (row.feed) row.feed(chain.daemon());
    const std::string line = chain.StateLine(row.ready);
    if (line.empty()) {
      ADD_FAILURE() << "no state came ready\n" << chain.daemon().log().substr(0, 3000);
      continue;
    }
    EXPECT_LE(line.size() + 1, limits::kMaxNetworkStateBytes);
    if (row.check) row.check(chain, line);
    const std::vector<std::string> verdicts =
        chain.Verdicts(line, {Flow(row.denied, row.process), Flow(row.open, row.process)});
    if (verdicts.size() != 2u) {
      ADD_FAILURE() << verdicts.size() << " verdicts";
      continue;
    }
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
      HostNames(limits::kMaxHostNamesPerPolicy + 1) + "}\n");
  EXPECT_NE(refused.find("network rules name " + std::to_string(limits::kMaxHostNamesPerPolicy + 1) +
                         " host names; the limit is " + std::to_string(limits::kMaxHostNamesPerPolicy)),
            std::string::npos)
      << refused.substr(0, 300);

  const std::string after = chain.StateLine(resolved);
  EXPECT_EQ(after.find(R"("h1.invalid")"), std::string::npos) << "the refused rules never reach the state";
  const std::vector<std::string> verdicts = chain.Verdicts(after, {Flow("127.0.0.1")});
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
}

// --- the organisation's network policy ------------------------------------

constexpr char kSyncPath[] = "/api/agent/sync-policy";
// No policy in the reply: the daemon keeps what it has and syncs again soon.
const char kQuietReply[] = R"({"long_poll":{"max_wait":10}})";

// An organisation network policy of `rules` deny rules of `destinations`
// addresses each, all written alike (<first>.1RR.1DD.1DD), each id `id` and
// its rule number, padded with `pad` bytes in all (spread over the ids).
struct OrgRules {
  int first_octet = 10;
  std::string id = "o";
  int rules = 10;
  int destinations = 300;
  size_t pad = 0;
  std::string default_action = "log";

  std::string Address(int rule, int d) const {
    return std::to_string(first_octet) + "." + std::to_string(100 + rule) + "." + std::to_string(100 + d / 100) + "." +
           std::to_string(100 + d % 100);
  }
  std::string RuleId(int r) const {
    const size_t share = pad / static_cast<size_t>(rules) + (static_cast<size_t>(r) < pad % rules ? 1 : 0);
    return id + std::to_string(r) + std::string(share, 'p');
  }
  // The last address of the last rule: denied.
  std::string Denied() const { return Address(rules - 1, destinations - 1); }
  std::string Text() const {
    std::string out = R"({"default_action":")" + default_action + R"(","rules":[)";
    for (int r = 0; r < rules; ++r) {
      std::string dests;
      for (int d = 0; d < destinations; ++d) dests += std::string(d ? "," : "") + R"({"ip":")" + Address(r, d) + "\"}";
      out += std::string(r ? "," : "") + Rule(RuleId(r), dests);
    }
    return out + "]}";
  }
  // The size the daemon holds against kMaxOrgNetworkRulesBytes: the rules
  // written in the local policy's network-rule form.
  size_t Measured() const {
    vantorell::applist::OrgNetworkPolicy parsed;
    std::string error;
    if (!vantorell::applist::ParseOrgNetworkPolicy(Text(), parsed, error)) {
      ADD_FAILURE() << error;
      return 0;
    }
    return vantorell::applist::WriteNetworkRules(parsed.rules).size();
  }
};

// Ten rules of as many destinations as fit, padded to measure `bytes`
// exactly.
OrgRules OrgRulesMeasuring(size_t bytes, OrgRules rules) {
  rules.destinations = 1;
  const size_t one = rules.Measured();
  rules.destinations = 2;
  const size_t per_round = rules.Measured() - one;  // one destination more in each rule
  rules.destinations = 1 + static_cast<int>((bytes - one) / per_round);
  rules.pad = bytes - rules.Measured();
  EXPECT_EQ(rules.Measured(), bytes);
  return rules;
}

// A sync answer with policy `version` made of `members` (JSON members).
FakeAnswer PolicyMembersAnswer(int version, const std::string& members) {
  return FakeAnswer(200, R"({"long_poll":{"max_wait":10},"policy":{"version":)" + std::to_string(version) + "," +
                             members + "}}");
}

FakeAnswer PolicyAnswer(int version, const std::string& network_acl) {
  return PolicyMembersAnswer(version, R"("agent_settings":{},"network_acl":)" + network_acl);
}

class OrgNetworkStateChain : public testsupport::FakeHttpsServerSuite {
 protected:
  // An enrolled team daemon whose waits between syncs are a hundredth of
  // the shipped ones, not yet started.
  void MakeDaemon(bool enforce_socket = false) {
    testsupport::RealDaemon::Options options;
    options.simulator = false;
    options.enforce_socket = enforce_socket;
    options.binary = testsupport::OrvanedQuickSyncPath();
    options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
    chain_ = std::make_unique<NetworkStateChain>(options);
    testsupport::EnrollInTeam(chain_->daemon(), *server_);
  }

  // The filter's verdicts on the tool's flows to `addresses` by the state
  // once it holds `marker`.
  std::vector<bool> DropsBy(const std::string& marker, const std::vector<std::string>& addresses) {
    const std::string line =
        chain_->StateLine([&](const std::string& state) { return state.find(marker) != std::string::npos; });
    EXPECT_FALSE(line.empty()) << "no state holds " << marker << "\n" << chain_->daemon().log().substr(0, 3000);
    std::vector<std::string> flows;
    for (const auto& a : addresses) flows.push_back(Flow(a));
    std::vector<bool> drops;
    for (const std::string& verdict : chain_->Verdicts(line, flows)) drops.push_back(Drops(verdict));
    return drops;
  }

  std::unique_ptr<NetworkStateChain> chain_;
};

// A synced organisation policy of 10 rules of 300 destinations, then one at
// the bound the daemon measures, are taken and decide the tool's flows; one
// byte past the bound is refused as too_large and recorded, and the policy
// in force decides as before.
TEST_F(OrgNetworkStateChain, PoliciesAtTheSyncsCapReachTheFilterAndOnePastIsRefused) {
  const OrgRules ten_by_300{.first_octet = 9, .id = "a"};
  const OrgRules at_bound = OrgRulesMeasuring(limits::kMaxOrgNetworkRulesBytes, {.id = "b"});
  OrgRules one_past = at_bound;
  one_past.first_octet = 11;
  one_past.id = "c";
  ++one_past.pad;
  ASSERT_EQ(one_past.Measured(), limits::kMaxOrgNetworkRulesBytes + 1);

  MakeDaemon();
  server_->Script(kSyncPath, {PolicyAnswer(3, ten_by_300.Text()), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(chain_->daemon().Start()) << chain_->daemon().log();
  EXPECT_EQ(DropsBy(R"("id":"a9")", {ten_by_300.Denied(), "192.0.2.1"}), (std::vector<bool>{true, false}));

  server_->Script(kSyncPath, {PolicyAnswer(4, at_bound.Text()), FakeAnswer(200, kQuietReply)});
  EXPECT_EQ(DropsBy(R"("id":")" + at_bound.RuleId(9) + "\"", {at_bound.Denied(), "192.0.2.1", ten_by_300.Denied()}),
            (std::vector<bool>{true, false, false}));

  server_->Script(kSyncPath, {PolicyAnswer(5, one_past.Text()), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(
      chain_->daemon().WaitForLog("org network_acl rejected: code=too_large detail=org network_acl rules take " +
                                      std::to_string(limits::kMaxOrgNetworkRulesBytes + 1) + " bytes; the limit is " +
                                      std::to_string(limits::kMaxOrgNetworkRulesBytes),
                                  std::chrono::seconds(20)))
      << chain_->daemon().log().substr(0, 3000);
  EXPECT_NE(chain_->daemon().WaitForEvents(R"("network_policy_rejected")").find(R"("too_large")"), std::string::npos);
  EXPECT_EQ(DropsBy(R"("id":")" + at_bound.RuleId(9) + "\"", {at_bound.Denied(), one_past.Denied()}),
            (std::vector<bool>{true, false}));
}

// The user's local rules at their host-name bound never keep the
// organisation's network policy out: each policy's names are bounded on
// their own, and the organisation's rules and its default decide.
TEST_F(OrgNetworkStateChain, LocalHostNamesAtTheirBoundNeverKeepTheOrganisationsPolicyOut) {
  MakeDaemon();
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(chain_->daemon().StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(chain_->daemon().Start()) << chain_->daemon().log();
  const testsupport::RunResult authorize = chain_->daemon().Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
  std::string names;
  for (size_t i = 0; i < limits::kMaxHostNamesPerPolicy; ++i) {
    names += std::string(i ? "," : "") + R"({"host":"l)" + std::to_string(i) + R"(.invalid"})";
  }
  const std::string file = chain_->daemon().root() + "/local.json";
  testsupport::WriteFileText(file, Policy(Rule("local-names", names)));
  const testsupport::RunResult save =
      chain_->daemon().Ctl({"set-local-policy", "--file", file, "--expected-version", "0", "--auth-ref",
                            authorize.out.substr(0, authorize.out.find('\n'))});
  ASSERT_EQ(save.exit_code, 0) << save.out << save.err;

  OrgRules org{.first_octet = 9, .id = "a"};
  org.default_action = "deny";
  server_->Script(kSyncPath, {PolicyAnswer(3, org.Text()), FakeAnswer(200, kQuietReply)});
  EXPECT_EQ(DropsBy(R"("id":"a9")", {org.Denied(), "192.0.2.1"}), (std::vector<bool>{true, true}))
      << chain_->daemon().log().substr(0, 3000);
  EXPECT_EQ(chain_->daemon().log().find("org network_acl rejected"), std::string::npos);
}

// An organisation policy an older build cached past today's bound loads at
// start and stays in force, flagged in the status: its rules and its default
// "deny" close the tool's network, nothing opens.
TEST_F(OrgNetworkStateChain, ACachedPolicyPastTheBoundIsEnforcedAndFlagged) {
  OrgRules cached = OrgRulesMeasuring(limits::kMaxOrgNetworkRulesBytes, {.id = "k"});
  ++cached.pad;
  cached.default_action = "deny";
  MakeDaemon();
  {
    DidizodeConfig db;
    ASSERT_EQ(db.Init(chain_->daemon().state() + "/orvane.db"), 0);
    ASSERT_EQ(db.SaveCachedPolicy("", "", "", cached.Text(), 7), 0);
  }
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(chain_->daemon().Start()) << chain_->daemon().log();

  EXPECT_EQ(DropsBy(R"("id":")" + cached.RuleId(9) + "\"", {cached.Denied(), "192.0.2.1"}),
            (std::vector<bool>{true, true}));
  const std::string status = chain_->daemon().Ctl({"status"}).out;
  EXPECT_NE(status.find(R"("org_network_policy_status":"too_large")"), std::string::npos) << status;
  EXPECT_NE(status.find("rules take " + std::to_string(limits::kMaxOrgNetworkRulesBytes + 1) + " bytes"),
            std::string::npos)
      << status;
}

// --- the organisation's server: what it sends wrong, late or not at all ----

constexpr char kEventsPath[] = "/api/agent/report-events";
constexpr char kEnrollPath[] = "/api/agent/enroll";

// The text of string member `key` in a compact JSON object; empty when none.
std::string MemberText(const std::string& json, const std::string& key) {
  const std::string open = "\"" + key + "\":\"";
  const size_t at = json.find(open);
  if (at == std::string::npos) return "";
  const size_t from = at + open.size();
  return json.substr(from, json.find('"', from) - from);
}

// The integer member `key`; -1 when none.
int64_t MemberInt(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// An organisation policy whose every part denies something to an AI tool
// (/opt/tools/claude): a child other than /bin/cat, a read outside /work,
// and the network rule's one address; enforcing.
const char kOrgProcessAcl[] =
    R"({"rules":[{"id":31,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]}]})";
const char kOrgFileAcl[] = R"({"default_action":"deny","rules":[{"id":32,"process":{"path":"/opt/tools/*"},)"
                           R"("allowed_paths":[{"path":"/work/*","access":"r,w"}]}]})";
const char kEnforcing[] = R"({"working_mode":1})";
const OrgRules kOrgNetwork{.first_octet = 9, .id = "d", .rules = 1, .destinations = 1};
const char kOrgNetworkMarker[] = R"("id":"d0")";

// Its parts as policy members; `part`, when named, is sent as `value`.
std::string OrgPolicyMembers(const std::string& part = "", const std::string& value = "") {
  const std::pair<const char*, std::string> parts[] = {{"process_acl", kOrgProcessAcl},
                                                        {"file_acl", kOrgFileAcl},
                                                        {"agent_settings", kEnforcing},
                                                        {"network_acl", kOrgNetwork.Text()}};
  std::string members;
  for (const auto& [name, text] : parts) {
    members += std::string(members.empty() ? "" : ",") + "\"" + name + "\":" + (name == part ? value : text);
  }
  return members;
}

// The same parts with each deny lifted: what a late answer would put back.
std::string LiftedPolicyMembers() {
  return R"("process_acl":{"rules":[{"id":31,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/*"},)"
         R"({"path":"/*/*"},{"path":"/*/*/*"}]}]},"file_acl":{"default_action":"allow","rules":[]},)"
         R"("agent_settings":{"working_mode":0},"network_acl":{"default_action":"log","rules":[]})";
}

class OrgServerLinkChain : public OrgNetworkStateChain {
 protected:
  void SetUp() override {
    OrgNetworkStateChain::SetUp();
    if (HasFatalFailure()) return;
    server_->Script(kEventsPath, {FakeAnswer(200, "{}")});
  }
  void TearDown() override {
    if (relaunched_) relaunched_->Stop();
  }

  testsupport::RealDaemon& daemon() { return chain_->daemon(); }
  std::string Status() { return daemon().Request(R"({"cmd":"status"})"); }
  // Waits for `count` more sync requests than now.
  bool WaitForMoreSyncs(size_t count = 1) {
    return server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + count, std::chrono::seconds(20));
  }
  // The policy version the server was told in the next sync request.
  int64_t NextAcknowledged() {
    if (!WaitForMoreSyncs()) return -2;
    return MemberInt(server_->Requests(kSyncPath).back().body, "policy_version");
  }
  // Every event the server was sent so far, as one text.
  std::string ReportedEvents() {
    std::string all;
    for (const auto& r : server_->Requests(kEventsPath)) all += r.body;
    return all;
  }

  // The organisation's denies hold: the exec and the read on the
  // enforce-query socket, the network flow through the real filter.
  void ExpectOrgDenies(const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(testsupport::EnforceQueryVerdict(daemon().enforce_socket(), 1, "/opt/tools/claude", "/usr/bin/git"), 1);
    EXPECT_EQ(testsupport::EnforceQueryVerdict(daemon().enforce_socket(), 2, "/opt/tools/claude", "/etc/hosts"), 1);
    EXPECT_EQ(DropsBy(kOrgNetworkMarker, {kOrgNetwork.Denied(), "192.0.2.1"}), (std::vector<bool>{true, false}));
  }

  // Starts the daemon on the organisation's policy, version 1; the sync
  // answers after it are `then`.
  void StartOnOrgPolicy(std::vector<FakeAnswer> then) {
    MakeDaemon(/*enforce_socket=*/true);
    then.insert(then.begin(), PolicyMembersAnswer(1, OrgPolicyMembers()));
    server_->Script(kSyncPath, then);
    ASSERT_TRUE(daemon().Start()) << daemon().log();
    ASSERT_TRUE(daemon().WaitForLog("Policy updated to version 1", std::chrono::seconds(20))) << daemon().log();
  }

  // Another orvaned on the same root (after the first one ended), with
  // `env`; waits until its control socket answers.
  void Relaunch(const std::vector<std::string>& env) {
    if (relaunched_) relaunched_->Stop();
    relaunched_ = daemon().Launch({}, testsupport::OrvanedQuickSyncPath(), env);
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return relaunched_->Running() && !Status().empty(); }, std::chrono::seconds(20)))
        << daemon().LogText() << relaunched_->Stderr();
  }

  std::unique_ptr<testsupport::DaemonProcess> relaunched_;
};

// Nothing the server sends wrong, late or not at all lifts one of the
// organisation's denies: each row ends with the exec, the read and the
// network flow the organisation denies still denied, and with what the
// server received: the policy version acknowledged (a version not taken is
// asked for again) and the enforce-query socket's denial reported as the
// organisation's.
TEST_F(OrgServerLinkChain, NothingTheServerSendsWrongLateOrNotAtAllLiftsADeny) {
  FakeAnswer held(200, kQuietReply);
  held.hold = true;
  struct Row {
    const char* what;
    std::function<void()> drive;
    int64_t acknowledged;
    std::vector<FakeAnswer> after_first{FakeAnswer(200, kQuietReply)};  // the sync answers after version 1
  };
  const Row rows[] = {
      {"each part sent as a string, an array or a number",
       [&] {
         int version = 2;
         for (const char* part : {"process_acl", "file_acl", "agent_settings", "network_acl"}) {
           for (const char* shape : {R"("deny all")", "[]", "7"}) {
             const std::string what = std::string(part) + " sent as " + shape;
             server_->Script(kSyncPath,
                             {PolicyMembersAnswer(version, OrgPolicyMembers(part, shape)), FakeAnswer(200, kQuietReply)});
             EXPECT_TRUE(daemon().WaitForLog("Policy version " + std::to_string(version) + " had parse errors",
                                             std::chrono::seconds(20)))
                 << what << "\n" << daemon().LogText().substr(0, 3000);
             EXPECT_EQ(NextAcknowledged(), 1) << what;
             ExpectOrgDenies(what);
             ++version;
           }
         }
         // The network part's refusals are recorded and reach the server.
         EXPECT_TRUE(testsupport::PollUntil(
             [&] { return Occurrences(ReportedEvents(), R"("event_type":"network_policy_rejected")") == 3; },
             std::chrono::seconds(20)))
             << ReportedEvents().substr(0, 2000);
       },
       1},
      {"a long poll's answer that left the server before a reload's newer one",
       [&] {
         // The loop's long poll is held; the reload's sync gets version 3.
         ASSERT_TRUE(server_->WaitForRequests(kSyncPath, 2, std::chrono::seconds(20)));
         ASSERT_NE(server_->Requests(kSyncPath)[1].body.find("\"wait_seconds\":"), std::string::npos);
         const std::string reload = daemon().Request(R"({"cmd":"reload"})");
         ASSERT_TRUE(daemon().WaitForLog("Policy updated to version 3")) << reload << daemon().LogText();
         // The held long poll now gets version 2, which lifts every deny.
         server_->Script(kSyncPath, {PolicyMembersAnswer(2, LiftedPolicyMembers()), FakeAnswer(200, kQuietReply)});
         EXPECT_TRUE(daemon().WaitForLog(
             "Sync answer dropped: its policy version 2 is older than version 3, applied since its request went out"))
             << daemon().LogText();
       },
       3,
       {held, PolicyMembersAnswer(3, OrgPolicyMembers()), FakeAnswer(200, kQuietReply)}},
      {"three 401 cycles, then starts without the server",
       [&] {
         server_->Script(kSyncPath, {FakeAnswer(401, "{}")});
         const std::optional<int> exit = daemon().process()->WaitExit(std::chrono::seconds(60));
         ASSERT_EQ(exit, std::optional<int>(0)) << daemon().LogText();
         ASSERT_FALSE(std::filesystem::exists(daemon().state() + "/agent_token"));
         const std::string install = "VANTORELL_INSTALL_TOKEN=install-T";
         FakeAnswer silent(200, "{}");
         silent.hold = true;  // until the daemon stops
         struct Start {
           const char* what;
           std::vector<std::string> env;
           std::vector<FakeAnswer> enrol;
           const char* link;
         } starts[] = {
             {"no install token", {}, {}, "no_agent_token"},
             {"enrolment answered 503", {install}, {FakeAnswer(503, "{}")}, "enrolment_failed"},
             {"enrolment answered garbage", {install}, {FakeAnswer(200, "<html>")}, "enrolment_failed"},
             {"enrolment not answered", {install}, {silent}, "enrolling"},
         };
         server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
         for (const Start& start : starts) {
           SCOPED_TRACE(start.what);
           server_->Script(kEnrollPath, start.enrol);
           ASSERT_NO_FATAL_FAILURE(Relaunch(start.env));
           if (!start.env.empty()) ASSERT_TRUE(server_->WaitForRequests(kEnrollPath, 1, std::chrono::seconds(20)));
           EXPECT_TRUE(testsupport::PollUntil([&] { return MemberText(Status(), "server_link_status") == start.link; },
                                              std::chrono::seconds(20)))
               << Status();
           EXPECT_NE(MemberText(Status(), "server_link_reason").find("the cached organisation policy and the local "
                                                                      "policy are enforced"),
                     std::string::npos)
               << Status();
           ExpectOrgDenies(start.what);
           if (start.enrol.size() == 1 && !start.enrol[0].hold) {
             // Enrolment is tried again from the main loop.
             EXPECT_TRUE(server_->WaitForRequests(kEnrollPath, 2, std::chrono::seconds(20)));
           }
           EXPECT_EQ(relaunched_->Stop(), 0);
           server_->ClearRequests();
         }
         // The server answers again: enrolment takes a new token and the
         // sync goes out with it, acknowledging the cached version.
         server_->Script(kEnrollPath, {FakeAnswer(200, R"({"agent_token":"B"})")});
         ASSERT_NO_FATAL_FAILURE(Relaunch({install}));
         ASSERT_TRUE(server_->WaitForRequests(kSyncPath, 1, std::chrono::seconds(20))) << daemon().LogText();
         EXPECT_EQ(server_->Requests(kSyncPath).front().Header("authorization"), "Bearer B");
         EXPECT_EQ(MemberText(Status(), "server_link_status"), "ok");
       },
       1},
      {"the organisation's denials answered on the enforce-query socket", [] {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(server_->Reset());
    server_->Script(kEventsPath, {FakeAnswer(200, "{}")});
    ASSERT_NO_FATAL_FAILURE(StartOnOrgPolicy(row.after_first));
    row.drive();
    if (HasFatalFailure()) return;
    ExpectOrgDenies("at the row's end");
    EXPECT_EQ(NextAcknowledged(), row.acknowledged);
    // The exec the enforce-query socket denied goes to the server as the
    // organisation's decision.
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          const std::string events = ReportedEvents();
          return events.find(R"("target_path":"/usr/bin/git")") != std::string::npos &&
                 events.find(R"("source":"org_deny")") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << ReportedEvents().substr(0, 2000);
    EXPECT_EQ(ReportedEvents().find("local_deny"), std::string::npos);
    if (relaunched_) relaunched_->Stop();
    relaunched_.reset();
    chain_.reset();
  }
}

// Lists an older version cached past their bound block no policy that
// leaves them no larger: its settings and its network part apply, the lists
// stay flagged; only a policy that grows them is refused, saying the bound.
TEST_F(OrgServerLinkChain, CachedListsPastTheBoundTakeAPolicyThatDoesNotGrowThem) {
  const std::string enforced = R"({"id":21,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]})";
  const std::string cached = testsupport::LargeProcessAcl(66, 40, enforced);
  const std::string learning = R"({"working_mode":0,"heartbeat_interval":10})";
  const std::string enforcing = R"({"working_mode":1,"heartbeat_interval":10})";
  ASSERT_GT(cached.size() + learning.size(), limits::kMaxOrgComponentsBytes);
  ASSERT_EQ(enforcing.size(), learning.size());
  MakeDaemon(/*enforce_socket=*/true);
  {
    DidizodeConfig db;
    ASSERT_EQ(db.Init(daemon().state() + "/orvane.db"), 0);
    ASSERT_EQ(db.SaveCachedPolicy(cached, "", learning, "", 7), 0);
  }
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon().Start()) << daemon().log();
  ASSERT_EQ(NextAcknowledged(), 7);

  const std::string network = R"("network_acl":)" + kOrgNetwork.Text();
  const std::string larger = testsupport::LargeProcessAcl(67, 40, enforced);
  struct Row {
    const char* what;
    std::string members;
    bool taken;
    int exec_verdict;  // the tool's exec of git: 1 denied, 2 logged (learning)
    bool network_denied;
  } rows[] = {
      {"new settings only", R"("agent_settings":)" + enforcing, true, 1, false},
      {"a network policy only", network, true, 1, true},
      {"the same lists resent", R"("process_acl":)" + cached + R"(,"agent_settings":)" + enforcing + "," + network,
       true, 1, true},
      {"a larger process list", R"("process_acl":)" + larger + "," + network, false, 1, true},
  };
  int version = 8;
  int64_t acknowledged = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    server_->Script(kSyncPath, {PolicyMembersAnswer(version, row.members), FakeAnswer(200, kQuietReply)});
    const std::string said = row.taken ? "Policy updated to version " + std::to_string(version)
                                       : "Policy version " + std::to_string(version) +
                                             " refused: in force, its process_acl, file_acl and agent_settings would "
                                             "take " + std::to_string(larger.size() + enforcing.size()) +
                                             " bytes; the limit is " +
                                             std::to_string(limits::kMaxOrgComponentsBytes) + "; those in force take " +
                                             std::to_string(cached.size() + enforcing.size());
    ASSERT_TRUE(daemon().WaitForLog(said, std::chrono::seconds(20))) << said << "\n" << daemon().LogText().substr(0, 4000);
    if (row.taken) acknowledged = version;
    EXPECT_EQ(NextAcknowledged(), acknowledged);
    const std::string status = Status();
    EXPECT_EQ(MemberText(status, "org_policy_status"), "too_large") << status;
    EXPECT_EQ(testsupport::EnforceQueryVerdict(daemon().enforce_socket(), 1, "/opt/tools/claude", "/usr/bin/git"),
              row.exec_verdict);
    EXPECT_EQ(testsupport::EnforceQueryVerdict(daemon().enforce_socket(), 1, "/opt/tools/claude", "/bin/cat"), 0);
    if (row.network_denied) {
      EXPECT_EQ(DropsBy(kOrgNetworkMarker, {kOrgNetwork.Denied(), "192.0.2.1"}), (std::vector<bool>{true, false}));
    }
    ++version;
  }
  EXPECT_EQ(daemon().LogText().find("had parse errors"), std::string::npos);
}

// An organisation network policy refused while none is in force is in the
// status, as is one refused while an earlier one stays.
TEST_F(OrgServerLinkChain, ARefusedNetworkPolicyIsInTheStatus) {
  OrgRules one_past = OrgRulesMeasuring(limits::kMaxOrgNetworkRulesBytes, {.id = "c"});
  ++one_past.pad;
  const std::string refused = "the last organisation network policy was refused: org network_acl rules take " +
                              std::to_string(limits::kMaxOrgNetworkRulesBytes + 1) + " bytes; the limit is " +
                              std::to_string(limits::kMaxOrgNetworkRulesBytes);
  MakeDaemon();
  server_->Script(kSyncPath, {PolicyAnswer(3, one_past.Text()), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon().Start()) << daemon().log();
  ASSERT_TRUE(daemon().WaitForLog("org network_acl rejected: code=too_large", std::chrono::seconds(20)));
  std::string status = Status();
  EXPECT_EQ(MemberText(status, "org_network_policy_status"), "refused_too_large") << status;
  EXPECT_EQ(MemberText(status, "org_network_policy_bound"), refused + "; no organisation network rules are in force");

  server_->Script(kSyncPath, {PolicyAnswer(4, kOrgNetwork.Text()), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon().WaitForLog("Policy updated to version 4", std::chrono::seconds(20)));
  EXPECT_EQ(MemberText(Status(), "org_network_policy_status"), "ok");

  server_->Script(kSyncPath, {PolicyAnswer(5, one_past.Text()), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon().WaitForLog("Policy updated to version 5", std::chrono::seconds(20)));
  status = Status();
  EXPECT_EQ(MemberText(status, "org_network_policy_status"), "refused_too_large") << status;
  EXPECT_EQ(MemberText(status, "org_network_policy_bound"), refused + "; the one taken before stays in force");
  EXPECT_EQ(DropsBy(kOrgNetworkMarker, {kOrgNetwork.Denied()}), std::vector<bool>{true});
}

}  // namespace
