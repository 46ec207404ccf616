// The network state from the real daemon to the real filter's verdict: the
// policy the daemon admits, its `subscribe_network_state` line as the
// application's client reads it, the filter configuration store the relay
// writes it to, and OrvaneNetFilter deciding a flow of an AI tool's process
// by it. Each row is one policy at or past a
// bound of the state's limit: the user's own, the organisation's as a sync
// brings it or as an older build cached it, host names resolved to many
// addresses, and thousands of watched processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "daemon/applist/hostname_resolver.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/network_state_compiler.h"
#include "daemon/store/didizode_config.h"
#include "platform/app_group/app_group_container.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "shared/protocol/network_state_digest.h"
#include "shared/protocol/network_state_limits.h"
#include "shared/protocol/policy_limits.h"
#include "platform/process/process_facts.h"
#include "tests/support/child_process.h"
#include "tests/support/enforce_query.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/kept_org_policy.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/real_daemon.h"
#include "tests/support/shell_tool.h"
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

// A daemon that runs in a mount namespace of its own, where /etc/hosts (and
// /etc/host.conf, so a name may stand on several lines) are files of
// `folder`: the machine's own files are never touched. `hosts_lines` follow
// localhost's line; rewriting "<folder>/hosts" in place changes what the
// daemon's lookups answer. The wrapper to run, of `binary` (default orvaned).
std::string OrvanedWithOwnHostsFile(const std::string& folder, const std::string& hosts_lines,
                                    const std::string& binary = testsupport::OrvanedPath()) {
  WriteFileText(folder + "/hosts", "127.0.0.1 localhost\n" + hosts_lines);
  WriteFileText(folder + "/host.conf", "multi on\n");
  const std::string wrapper = folder + "/orvaned-with-own-hosts";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "exec /usr/bin/unshare -m --propagation private /bin/sh -c '"
                         << "/usr/bin/mount --bind \"$1/hosts\" /etc/hosts || exit 97; "
                         << "if [ -e /etc/host.conf ]; then /usr/bin/mount --bind \"$1/host.conf\" /etc/host.conf "
                         << "|| exit 97; fi; shift; exec \"$@\"' sh '" << folder << "' '" << binary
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
  // and asks the real filter about each flow: its answer lines. The filter
  // walks the scripted process table, or with `machine_processes` the
  // machine's own.
  std::vector<std::string> Verdicts(const std::string& line, const std::vector<std::string>& flows,
                                    bool machine_processes = false) {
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
                            config + "' " +
                            (machine_processes ? std::string() : "--process-table '" + daemon_->root() + "/procs.json' ") +
                            "--log-level error < '" +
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
// resolved to, which the state carries. A process of a tool among thousands watched is the tool's by the watch list
// alone (the filter's own process table does not know it).
TEST(NetworkStateChain, AdmittedPoliciesReachTheFiltersVerdict) {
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
           [](NetworkStateChain& chain, const std::string& line) {
             EXPECT_NE(line.find(WatchEntry({kFirstWatchedPid + kWatchedProcesses - 1, 5})), std::string::npos);
             // On a build slow enough that feeding them outlasts the daemon's
             // first minute, its sweep has rightly taken the made-up pids
             // fed first: the size is then no measure of the bound.
             if (chain.daemon().log().find("stale WatchAppList sentinels") != std::string::npos) {
               std::cerr << "the daemon's first sweep came before the state was read; its size is not checked\n";
               return;
             }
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

// --- every address a denied host resolves to ------------------------------

// A host name of a deny rule, with the addresses the daemon's own hosts file
// lists for it in this order, repeats included.
struct ResolvedHost {
  std::string name;
  std::vector<std::string> listed;
  // How many of each family the state carries, when not all of them.
  std::optional<size_t> carried_v4{}, carried_v6{};
};

bool IsV6(const std::string& address) { return address.find(':') != std::string::npos; }

// `count` IPv4 or IPv6 addresses from `first` up, written as the system
// writes them (the state carries the resolver's texts, and the filter
// matches them).
std::vector<std::string> AddressRun(const std::string& first, size_t count) {
  const int family = IsV6(first) ? AF_INET6 : AF_INET;
  unsigned char bytes[16] = {};
  EXPECT_EQ(::inet_pton(family, first.c_str(), bytes), 1) << first;
  const size_t size = family == AF_INET6 ? 16 : 4;
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    char text[INET6_ADDRSTRLEN];
    out.emplace_back(::inet_ntop(family, bytes, text, sizeof(text)));
    for (size_t b = size; b-- > 0;) {  // the next address, carried up
      if (++bytes[b] != 0) break;
    }
  }
  return out;
}

template <class... Lists>
std::vector<std::string> Joined(const Lists&... lists) {
  std::vector<std::string> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

// The addresses `host` has in the state line (empty when it has none).
std::vector<std::string> AddressSet(const std::string& line, const std::string& host) {
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  std::vector<std::string> out;
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ipsets")) return out;
  const auto& sets = doc["ipsets"];
  if (!sets.IsObject() || !sets.HasMember(host.c_str())) return out;
  for (const auto& a : sets[host.c_str()].GetArray()) out.emplace_back(a.GetString(), a.GetStringLength());
  return out;
}

// The distinct addresses of one family, lowest text first.
std::vector<std::string> Family(const std::vector<std::string>& addresses, bool v6) {
  std::set<std::string> distinct;
  for (const auto& a : addresses) {
    if (IsV6(a) == v6) distinct.insert(a);
  }
  return {distinct.begin(), distinct.end()};
}

// Every address a denied host name resolved to is carried to the filter and
// dropped there, however many, of both families, listed twice or not; an
// outside address passes. Only past the state's address budget (all names
// together) are addresses left out: then every name under its share keeps
// all, a name's families share alike, the lowest of each are kept, and the
// status and the log name the host. A denied host that lost addresses
// would let a tool reach them: the rules are withheld and every flow of the
// tool drops; a host that only an allow rule names keeps its cut set, since
// an allow that misses addresses closes more, never less.
TEST(NetworkStateChain, EveryAddressADeniedHostResolvedToDrops) {
  namespace limits = orvane::protocol;
  const std::vector<std::string> wide_v4 = AddressRun("10.80.0.0", 40000), wide_v6 = AddressRun("fd00:80::", 40000);
  struct Row {
    const char* what;
    std::vector<ResolvedHost> hosts;
    size_t left_out = 0;             // addresses the status says are left out
    const char* allowed = nullptr;   // the host an allow rule names instead of the deny rule
  };
  const std::vector<ResolvedHost> past_budget = {{"small.vt-chain.invalid", AddressRun("10.81.0.1", 3)},
                                                 {"wide.vt-chain.invalid", Joined(wide_v6, wide_v4), 32767, 32766}};
  const size_t cut = 80003 - limits::kMaxResolvedAddresses;
  const Row rows[] = {
      {"16 addresses", {{"sixteen.vt-chain.invalid", AddressRun("10.79.16.1", 16)}}},
      {"17 addresses", {{"seventeen.vt-chain.invalid", AddressRun("10.79.17.1", 17)}}},
      {"20 addresses", {{"twenty.vt-chain.invalid", AddressRun("10.79.20.101", 20)}}},
      {"64 addresses", {{"sixty-four.vt-chain.invalid", AddressRun("10.79.64.1", 64)}}},
      {"a dual-stack host",
       {{"dual.vt-chain.invalid", Joined(AddressRun("10.79.2.1", 12), AddressRun("fd00:79:2::1", 12))}}},
      {"an address listed twice", {{"twice.vt-chain.invalid", {"10.79.0.1", "10.79.0.1", "10.79.0.2", "10.79.0.3"}}}},
      {"past the address budget, the cut host denied", past_budget, cut},
      {"past the address budget, the cut host only allowed", past_budget, cut, "wide.vt-chain.invalid"},
  };
  const std::string outside = "192.0.2.1";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool withheld = row.left_out > 0 && !row.allowed;
    testsupport::TempDir files;
    std::string hosts_lines, destinations;
    std::map<std::string, size_t> carried;  // by name
    for (const ResolvedHost& host : row.hosts) {
      for (const auto& a : host.listed) hosts_lines += a + " " + host.name + "\n";
      // Every name's answer is in (each is taken as it comes), the allowed
      // one's too, before its cut is looked at.
      carried[host.name] = host.carried_v4.value_or(Family(host.listed, false).size()) +
                           host.carried_v6.value_or(Family(host.listed, true).size());
      if (row.allowed && host.name == row.allowed) continue;
      destinations += std::string(destinations.empty() ? "" : ",") + R"({"host":")" + host.name + "\"}";
    }
    // A deny of a loopback address holds whether the rules are delivered or
    // withheld.
    std::string rules = Rule("hosts", destinations) + "," + Rule("loop", R"({"ip":"127.0.0.2"})", true);
    if (row.allowed) {
      rules = R"({"id":"allowed","action":"allow","enabled":true,"destinations":[{"host":")" + std::string(row.allowed) +
              R"("}]},)" + rules;
    }
    NetworkStateChain chain(Policy(rules), OrvanedWithOwnHostsFile(files.path(), hosts_lines));
    if (!chain.daemon().Start()) {
      ADD_FAILURE() << chain.daemon().log();
      continue;
    }
    const std::string line = chain.StateLine([&](const std::string& state) {
      if (withheld) return state.find(R"("withheld":{"reason":"addresses_cut")") != std::string::npos;
      for (const auto& [name, count] : carried) {
        if (AddressSet(state, name).size() != count) return false;
      }
      return true;
    });
    if (line.empty()) {
      ADD_FAILURE() << "no state carries the hosts' addresses\n" << chain.daemon().log().substr(0, 3000);
      continue;
    }
    std::vector<std::string> flows;
    for (const ResolvedHost& host : row.hosts) {
      if (row.allowed && host.name == row.allowed) continue;
      // Each family's lowest addresses, as many as it keeps; all of them
      // where nothing is left out. Withheld, the state carries none, and
      // every address listed drops, those past the share too.
      const std::vector<std::string> set = AddressSet(line, host.name);
      for (bool v6 : {false, true}) {
        std::vector<std::string> kept = Family(host.listed, v6);
        if (!withheld) {
          kept.resize(v6 ? host.carried_v6.value_or(kept.size()) : host.carried_v4.value_or(kept.size()));
          EXPECT_EQ(Family(set, v6), kept) << host.name << (v6 ? " IPv6" : " IPv4");
        }
        // A cut family is tried at its ends: thousands of flows add nothing.
        if (kept.size() > 64) kept = {kept.front(), kept.back()};
        for (const auto& a : kept) flows.push_back(a);
      }
    }
    flows.push_back("127.0.0.2");
    flows.push_back(outside);
    std::vector<std::string> flow_lines;
    for (const auto& a : flows) flow_lines.push_back(Flow(a));
    const std::vector<std::string> verdicts = chain.Verdicts(line, flow_lines);
    if (verdicts.size() != flows.size()) {
      ADD_FAILURE() << verdicts.size() << " verdicts for " << flows.size() << " flows";
      continue;
    }
    for (size_t i = 0; i + 1 < flows.size(); ++i) EXPECT_TRUE(Drops(verdicts[i])) << flows[i] << ": " << verdicts[i];
    EXPECT_EQ(Drops(verdicts.back()), withheld) << verdicts.back();

    const std::string status = chain.daemon().Ctl({"status"}).out;
    EXPECT_NE(status.find(std::string(R"("network_state_status":")") + (withheld ? "addresses_cut" : "ok") + "\""),
              std::string::npos)
        << status;
    if (row.left_out == 0) {
      EXPECT_EQ(status.find("network_addresses_cut"), std::string::npos) << status;
      continue;
    }
    EXPECT_NE(
        status.find(R"("network_addresses_cut":)" + std::to_string(row.left_out) +
                    R"(,"network_addresses_cut_hosts":1,"network_addresses_cut_names":["wide.vt-chain.invalid"])"),
        std::string::npos)
        << status;
    EXPECT_TRUE(
        chain.daemon().WaitForLog("WARN  hostname resolver: the rules' host names resolved to 80003 addresses, "
                                  "more than the 65536 the network state carries; " +
                                  std::to_string(row.left_out) + " are left out, of wide.vt-chain.invalid"))
        << chain.daemon().log().substr(0, 3000);
    if (!withheld) continue;
    EXPECT_TRUE(chain.daemon().WaitForLog(
        "WARN  network state: 1 host name that deny rules name resolves to more addresses than the state carries "
        "(wide.vt-chain.invalid); the network filter gets a state that blocks every connection of the AI tools "
        "(loopback too, which a rule in force denies in part) until they fit again"))
        << chain.daemon().log().substr(0, 3000);
    // Started again while the names no longer resolve: the kept sets say
    // what was left out, so the very first state withholds the rules too.
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          return ReadFileText(chain.daemon().state() + "/resolved_addresses.json").find(R"("left_out":{)") !=
                 std::string::npos;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(chain.daemon().Stop(), 0);
    WriteFileText(files.path() + "/hosts", "127.0.0.1 localhost\n");
    ASSERT_TRUE(chain.daemon().Start()) << chain.daemon().log();
    const std::string first = chain.daemon().Request(R"({"cmd":"get_network_state"})"
                                                     "\n");
    EXPECT_NE(first.find(R"("withheld":{"reason":"addresses_cut")"), std::string::npos)
        << first.substr(0, 400);
    EXPECT_NE(chain.daemon().Ctl({"status"}).out.find(R"("network_state_status":"addresses_cut")"), std::string::npos);
    // A kept file an earlier version wrote (no count of what it left out)
    // that fills the whole budget was cut too: the first state withholds.
    EXPECT_EQ(chain.daemon().Stop(), 0);
    const std::string kept_path = chain.daemon().state() + "/resolved_addresses.json";
    std::string kept = ReadFileText(kept_path);
    const size_t counts = kept.find(R"(,"left_out":{)");
    ASSERT_NE(counts, std::string::npos) << kept.substr(0, 200);
    kept.erase(counts, kept.find('}', counts) + 1 - counts);
    WriteFileText(kept_path, kept);
    ::chmod(kept_path.c_str(), 0600);
    ASSERT_TRUE(chain.daemon().Start()) << chain.daemon().log();
    EXPECT_NE(chain.daemon()
                  .Request(R"({"cmd":"get_network_state"})"
                           "\n")
                  .find(R"("withheld":{"reason":"addresses_cut")"),
              std::string::npos)
        << chain.daemon().log().substr(0, 3000);
  }
}

// --- the filter while the rules in force cannot reach it --------------------

// The processes of the filter's own table in these rows: a built-in tool,
// the user's own tool started after the daemon's last state (in no watch
// list), and a process of no tool.
constexpr Process kBuiltInTool{4242, 7};
constexpr Process kOwnToolStartedLater{5151, 3};
constexpr Process kNoTool{6161, 4};
const char kFailClosedProcesses[] =
    R"([{"pid":4242,"ppid":1,"comm":"claude-code","path":"/opt/tools/claude-code","task_cookie":7},)"
    R"({"pid":5151,"ppid":1,"comm":"myagent","path":"/opt/tools/myagent","task_cookie":3},)"
    R"({"pid":6161,"ppid":1,"comm":"python3","path":"/usr/bin/python3","task_cookie":4}])";
const char kOwnTool[] = R"({"name":"myagent","display_name":"My agent","enabled":true,"block":false})";

// The user's tool, and the built-in ones turned off in the daemon: no
// process of the machine the test runs on joins the watch list and changes
// the state's size (the filter still knows the built-in tools by itself).
std::string OwnToolOnly() {
  std::string agents = kOwnTool;
  for (const char* name : {"claude", "claude-code", "codex", "cursor", "antigravity", "copilot", "copilot-runtime"}) {
    agents += std::string(R"(,{"name":")") + name + R"(","enabled":false})";
  }
  return agents;
}

// 100 deny rules of `per_rule` addresses each, all written alike
// (10.1RR.1DD.1DD), `pad` bytes spread over the ids, and the user's tool.
std::string AddressRules(int per_rule, size_t pad) {
  std::string rules;
  for (int r = 0; r < 100; ++r) {
    std::string dests;
    for (int d = 0; d < per_rule; ++d) {
      dests += std::string(d ? "," : "") + R"({"ip":"10.)" + std::to_string(100 + r) + "." +
               std::to_string(100 + d / 100) + "." + std::to_string(100 + d % 100) + "\"}";
    }
    const size_t share = pad / 100 + (static_cast<size_t>(r) < pad % 100 ? 1 : 0);
    rules += std::string(r ? "," : "") + Rule("r" + std::to_string(r) + std::string(share, 'p'), dests);
  }
  return Policy(rules, OwnToolOnly());
}

// The size of the state the daemon compiles from `policy` with nothing
// watched and a version of one digit, its newline included. The tools it
// names are the user's own (OwnToolOnly).
size_t CompiledBytes(const std::string& policy) {
  vantorell::applist::LocalPolicy doc;
  std::string error;
  if (!vantorell::applist::LocalPolicyStore::Deserialize(policy, doc, error)) {
    ADD_FAILURE() << error;
    return 0;
  }
  return vantorell::applist::NetworkStateCompiler::Compile(vantorell::applist::MergeNetworkRules(nullptr, doc), {},
                                                           {"myagent"}, vantorell::applist::WatchAppListSnapshot(), 1)
             .size() +
         1;
}

// A policy an older version stored, far past today's save bound, whose
// state takes exactly `bytes`; the address its last rule denies last.
std::pair<std::string, std::string> PolicyCompilingTo(size_t bytes) {
  const size_t one = CompiledBytes(AddressRules(1, 0));
  const size_t per_round = CompiledBytes(AddressRules(2, 0)) - one;  // one address more in each rule
  const int per_rule = 1 + static_cast<int>((bytes - one) / per_round);
  const std::string policy = AddressRules(per_rule, bytes - CompiledBytes(AddressRules(per_rule, 0)));
  EXPECT_EQ(CompiledBytes(policy), bytes);
  const int last = per_rule - 1;
  return {policy, "10.199." + std::to_string(100 + last / 100) + "." + std::to_string(100 + last % 100)};
}

// The application's relay as far as the daemon sees it: its client
// subscribed to the network state, keeping every state that comes.
class StateSubscriber {
 public:
  explicit StateSubscriber(const std::string& socket)
      : thread_([this, socket] {
          try {
            vantorell::menu::CtlClient(socket).subscribeNetworkState(cancel_, [] {}, [this](std::string state) {
              std::lock_guard<std::mutex> lock(mu_);
              states_.push_back(std::move(state));
            });
          } catch (const std::exception&) {
            // Cancelled at the end, or the daemon went: the states so far stand.
          }
        }) {}
  ~StateSubscriber() {
    cancel_.cancel();
    thread_.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_.size();
  }
  // The newest state holding `needle` ("" when none did in time): a state
  // the daemon sent meanwhile for another reason (a process of the machine's
  // watched) is not the one waited for.
  std::string Holding(const std::string& needle) {
    std::string found;
    testsupport::PollUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mu_);
          for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
            if (it->find(needle) != std::string::npos) {
              found = *it;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30));
    return found;
  }
  // The newest state once more than `seen` came; "" when none did in time.
  std::string After(size_t seen) {
    std::string newest;
    testsupport::PollUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mu_);
          if (states_.size() > seen) newest = states_.back();
          return !newest.empty();
        },
        std::chrono::seconds(30));
    return newest;
  }

 private:
  vantorell::menu::CancellationToken cancel_;
  std::mutex mu_;
  std::vector<std::string> states_;
  std::thread thread_;
};

// OrvaneNetFilter running on the daemon's root (its heartbeat where the
// daemon reads it) and the given configuration, answering flows on a socket.
// It walks the scripted process table, or with `machine_processes` the
// machine's own.
class RunningFilter {
 public:
  RunningFilter(const std::string& root, const std::string& config, bool machine_processes = false) {
    WriteFileText(root + "/fail-closed-procs.json", kFailClosedProcesses);
    const std::string socket = root + "/filter.sock";
    std::vector<std::string> args = {ORVANE_NETFILTER_PATH, "--socket", socket, "--config-dir", config,
                                     "--log-level", "error"};
    if (!machine_processes) {
      args.insert(args.end(), {"--process-table", root + "/fail-closed-procs.json"});
    }
    pid_ = testsupport::SpawnChild({args, std::vector<std::string>{"VANTORELL_ROOT=" + root}, root + "/filter.log"});
    testsupport::PollUntil([&] { return flows_.Connect(socket); }, std::chrono::seconds(20));
  }
  ~RunningFilter() {
    flows_.Close();
    if (pid_ > 0) testsupport::StopChild(pid_, std::chrono::seconds(10));
  }
  // Whether the filter drops the flow of `p` to `address`.
  bool DropsFlow(const std::string& address, Process p) { return Drops(flows_.Ask(Flow(address, p))); }

 private:
  pid_t pid_ = -1;
  testsupport::LineClient flows_;
};

vantorell::menu::DaemonStatus StatusOf(testsupport::RealDaemon& daemon) {
  return vantorell::menu::DaemonStatus::decodeReply(daemon.Request(R"({"cmd":"status"})"
                                                                   "\n"));
}

// How the filter's configuration is damaged before it starts.
enum class Damage { kNone, kTruncated, kEmpty, kRandom, kMissing };

// While the rules in force cannot reach the filter, no flow of an AI tool
// reaches what they deny, whichever tool it is: the state too large to
// deliver is withheld, and the filter blocks every AI tool's connection
// (loopback aside), the user's own tool started since included; a stored
// state the filter cannot decode blocks them the same way until the
// daemon, seeing the filter's heartbeat, delivers the state again. Each row
// ends in the real filter's verdicts, and the status (through the
// application's decoding and notices) says what the filter does. At the
// limit and below it the rules decide.
TEST(NetworkStateChain, RulesThatCannotReachTheFilterNeverLetAToolThrough) {
  const auto at_limit = PolicyCompilingTo(limits::kMaxNetworkStateBytes);
  const auto past_limit = PolicyCompilingTo(limits::kMaxNetworkStateBytes + 1);
  const std::string small = Policy(Rule("deny-doc", R"({"ip":"203.0.113.9"})"), kOwnTool);
  struct Row {
    const char* what;
    std::string policy;
    std::string denied;
    Damage damage = Damage::kNone;
    const char* filter = "applied";  // what the status says the filter applies
  };
  const Row rows[] = {
      {"below the limit", small, "203.0.113.9"},
      {"at the limit", at_limit.first, at_limit.second},
      {"one past the limit", past_limit.first, past_limit.second, Damage::kNone, "withheld"},
      {"a stored state cut short", small, "203.0.113.9", Damage::kTruncated, "undecodable"},
      {"an empty stored state", small, "203.0.113.9", Damage::kEmpty, "undecodable"},
      {"random bytes stored", small, "203.0.113.9", Damage::kRandom, "undecodable"},
      {"no stored state", small, "203.0.113.9", Damage::kMissing, "none"},
  };
  const std::string open = "192.0.2.1";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NetworkStateChain chain(row.policy);
    testsupport::RealDaemon& daemon = chain.daemon();
    if (!daemon.Start()) {
      ADD_FAILURE() << daemon.log();
      continue;
    }
    StateSubscriber relay(daemon.ctl_socket());
    const std::string first = relay.After(0);
    if (first.empty()) {
      ADD_FAILURE() << "no state came\n" << daemon.log().substr(0, 3000);
      continue;
    }
    const std::string config = daemon.root() + "/filter-config";
    vantorell::mac::FilterConfigurationStore store(config);
    std::mt19937 bytes(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(bytes());
    const std::map<Damage, std::string> stored = {{Damage::kNone, first},
                                                  {Damage::kTruncated, first.substr(0, first.size() / 2)},
                                                  {Damage::kEmpty, ""},
                                                  {Damage::kRandom, noise}};
    if (row.damage == Damage::kMissing) {
      ASSERT_TRUE(store.SetVendorText("note", "a configuration without the state"));
    } else {
      ASSERT_TRUE(store.SetVendorData("compiled_state", stored.at(row.damage)));
    }
    const size_t delivered = relay.count();
    RunningFilter filter(daemon.root(), config);
    vantorell::menu::DaemonStatus status;
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          status = StatusOf(daemon);
          return status.networkFilter == row.filter;
        },
        std::chrono::seconds(20)))
        << status.networkFilter.value_or("(none)") << " " << status.networkStateBytes.value_or(0) << "\n"
        << ReadFileText(daemon.root() + "/filter.log") << daemon.log().substr(0, 3000);

    // A denied flow of a built-in tool always drops; the rules decide the
    // rest only where the filter applies them.
    const bool rules = std::string(row.filter) == "applied";
    const bool withheld = std::string(row.filter) == "withheld";
    EXPECT_TRUE(filter.DropsFlow(row.denied, kBuiltInTool));
    EXPECT_EQ(filter.DropsFlow(open, kBuiltInTool), !rules);
    // Open where the rules or the daemon's withheld state say so; a filter
    // without a state it decoded cannot know that no rule denies it.
    EXPECT_EQ(filter.DropsFlow("127.0.0.1", kBuiltInTool), !rules && !withheld);
    EXPECT_FALSE(filter.DropsFlow("127.0.0.1", kNoTool));
    EXPECT_FALSE(filter.DropsFlow(row.denied, kNoTool));
    // The user's tool started since the last state the daemon built: its
    // name, which the withheld state carries, is all the filter knows.
    if (withheld) {
      EXPECT_TRUE(filter.DropsFlow(row.denied, kOwnToolStartedLater));
      EXPECT_TRUE(filter.DropsFlow(open, kOwnToolStartedLater));
    }

    // What the user sees.
    EXPECT_EQ(status.networkProtection, std::string(row.damage == Damage::kNone ? "on" : "off"));
    const std::vector<vantorell::menu::StatusNotice> notices = vantorell::menu::StatusNoticesOf(status);
    if (withheld) {
      EXPECT_EQ(status.networkStateStatus, std::string("too_large"));
      EXPECT_EQ(status.networkStateBytes, limits::kMaxNetworkStateBytes + 1);
      EXPECT_EQ(status.networkStateLimit, limits::kMaxNetworkStateBytes);
      EXPECT_NE(first.find(R"("withheld":{"reason":"too_large")"), std::string::npos) << first.substr(0, 300);
      EXPECT_LE(first.size() + 1, limits::kMaxNetworkStateBytes);
      EXPECT_TRUE(daemon.WaitForLog("network state: the rules in force compile to " +
                                    std::to_string(limits::kMaxNetworkStateBytes + 1) + " bytes, over the " +
                                    std::to_string(limits::kMaxNetworkStateBytes) + "-byte limit"))
          << daemon.log().substr(0, 3000);
      EXPECT_EQ(daemon.log().find("BUG \u2014"), std::string::npos);
    } else {
      EXPECT_EQ(status.networkStateStatus, std::string("ok"));
    }
    if (rules) {
      EXPECT_TRUE(notices.empty() || !vantorell::menu::IsNetworkFilterNotice(notices.front()));
    } else {
      ASSERT_FALSE(notices.empty());
      EXPECT_TRUE(vantorell::menu::IsNetworkFilterNotice(notices.front()));
      EXPECT_NE(notices.front().detail.find("blocks every network connection of your AI tools"), std::string::npos)
          << notices.front().detail;
    }
    if (row.damage == Damage::kNone) continue;

    // The daemon sees the filter without readable rules and delivers the
    // state again; relayed, it decides: the denied flow drops, the other passes.
    const std::string again = relay.After(delivered);
    ASSERT_FALSE(again.empty()) << daemon.log().substr(0, 3000);
    EXPECT_TRUE(daemon.WaitForLog("network filter: it applies no network state it could read (" +
                                  std::string(row.filter)))
        << daemon.log().substr(0, 3000);
    ASSERT_TRUE(store.SetVendorData("compiled_state", again));
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          status = StatusOf(daemon);
          return status.networkFilter == std::string("applied");
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(status.networkProtection, std::string("on"));
    EXPECT_TRUE(filter.DropsFlow(row.denied, kBuiltInTool));
    EXPECT_FALSE(filter.DropsFlow(open, kBuiltInTool));
    EXPECT_TRUE(vantorell::menu::StatusNoticesOf(status).empty());
  }
}

// Local rules whose file does not load, with no copy the daemon admitted
// and no starter to stand in: which hosts they deny is not known, so the
// filter is given no rules and blocks every connection of the AI tools
// (loopback too, which they may deny) while other programs pass; the status
// and its notice say
// so. A policy saved under the version the refusal gives lifts it, and its
// rules decide again.
TEST(NetworkStateChain, UnreadableLocalRulesBlockEveryToolConnectionUntilReplaced) {
  const std::string saved = Policy(Rule("deny-doc", R"({"ip":"203.0.113.9"})"));
  NetworkStateChain chain(saved.substr(0, saved.size() / 2));
  testsupport::RealDaemon& daemon = chain.daemon();
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  StateSubscriber relay(daemon.ctl_socket());
  const std::string first = relay.After(0);
  ASSERT_NE(first.find(R"("withheld":{"reason":"local_policy_unreadable","block_loopback":true})"), std::string::npos)
      << first.substr(0, 300) << daemon.log().substr(0, 3000);
  const std::string config = daemon.root() + "/filter-config";
  vantorell::mac::FilterConfigurationStore store(config);
  ASSERT_TRUE(store.SetVendorData("compiled_state", first));
  RunningFilter filter(daemon.root(), config);
  vantorell::menu::DaemonStatus status;
  auto filter_applies = [&](const std::string& what) {
    return testsupport::PollUntil(
        [&] {
          status = StatusOf(daemon);
          return status.networkFilter == what;
        },
        std::chrono::seconds(20));
  };
  ASSERT_TRUE(filter_applies("withheld")) << ReadFileText(daemon.root() + "/filter.log")
                                          << daemon.log().substr(0, 3000);
  EXPECT_TRUE(filter.DropsFlow("203.0.113.9", kBuiltInTool));
  EXPECT_TRUE(filter.DropsFlow("192.0.2.1", kBuiltInTool));
  EXPECT_TRUE(filter.DropsFlow("127.0.0.1", kBuiltInTool)) << "the unread rules may deny loopback";
  EXPECT_FALSE(filter.DropsFlow("192.0.2.1", kNoTool));
  EXPECT_FALSE(filter.DropsFlow("127.0.0.1", kNoTool));
  EXPECT_EQ(status.networkProtection, std::string("on"));
  EXPECT_EQ(status.networkStateStatus, std::string("ok"));
  EXPECT_EQ(status.localPolicyInForce, std::string("lockdown"));
  const std::vector<vantorell::menu::StatusNotice> notices = vantorell::menu::StatusNoticesOf(status);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front().kind, vantorell::menu::StatusNotice::Kind::localPolicyDamaged);

  const testsupport::RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
  const std::string auth = authorize.out.substr(0, authorize.out.find('\n'));
  ASSERT_NE(daemon
                .Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth +
                         R"(","expected_version":0,"policy":)" + saved + "}\n")
                .find(R"("ok":true)"),
            std::string::npos);
  const std::string again = relay.Holding(R"("id":"deny-doc")");
  ASSERT_NE(again.find(R"("id":"deny-doc")"), std::string::npos) << again.substr(0, 300);
  ASSERT_TRUE(store.SetVendorData("compiled_state", again));
  ASSERT_TRUE(filter_applies("applied"));
  EXPECT_TRUE(filter.DropsFlow("203.0.113.9", kBuiltInTool));
  EXPECT_FALSE(filter.DropsFlow("192.0.2.1", kBuiltInTool));
  // What is left to say is the replaced file, kept aside in the data folder.
  for (const vantorell::menu::StatusNotice& notice : vantorell::menu::StatusNoticesOf(status)) {
    EXPECT_EQ(notice.kind, vantorell::menu::StatusNotice::Kind::keptFilesSetAside) << notice.headline;
  }
  ASSERT_TRUE(status.keptFilesSetAside);
  ASSERT_EQ(status.keptFilesSetAside->size(), 1u);
  EXPECT_EQ(status.keptFilesSetAside->front().rfind("applist_local_policy.json.unreadable-", 0), 0u)
      << status.keptFilesSetAside->front();
}

// A deny kept from a version that let its destination be saved unread (an
// IPv6 address not in its canonical form, an IPv6 prefix, an IPv4 address
// with a space, a host the resolver reads as another address) may have meant any address of either family: the filter
// gets no rules, so the tool's flow to what it meant and to anything else
// drops, while other programs pass; the policy's status names the rule.
TEST(NetworkStateChain, AStoredDenyThatDoesNotReadBlocksEveryToolConnection) {
  struct Row {
    const char* destination;
    const char* meant;
  };
  const Row rows[] = {
      {R"({"ip":"2001:0db8::1"})", "2001:db8::1"},
      {R"({"ip":"2001:DB8::2"})", "2001:db8::2"},
      {R"({"cidr":"2001:db8::/32"})", "2001:db8::7"},
      {R"({"ip":"10.9.0.1 ","port":443})", "10.9.0.1"},
      {R"({"host":"010.9.0.1"})", "8.9.0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destination);
    NetworkStateChain chain(Policy(Rule("block", row.destination)));
    if (!chain.daemon().Start()) {
      ADD_FAILURE() << chain.daemon().log();
      continue;
    }
    const std::string status = chain.daemon().Request(R"({"cmd":"status"})" "\n");
    EXPECT_NE(status.find(R"("local_policy_status":"unreadable_destination")"), std::string::npos) << status;
    const std::string line = chain.StateLine([](const std::string& state) { return !state.empty(); });
    EXPECT_NE(line.find(R"("withheld":{"reason":"destination_unreadable"})"), std::string::npos)
        << line.substr(0, 300);
    const std::vector<std::string> verdicts =
        chain.Verdicts(line, {Flow(row.meant), Flow("192.0.2.1"), Flow(row.meant, kNoTool)});
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
    EXPECT_TRUE(Drops(verdicts[1])) << verdicts[1];
    EXPECT_FALSE(Drops(verdicts[2])) << "no AI tool's: " << verdicts[2];
    EXPECT_TRUE(chain.daemon().WaitForLog("network state: deny rule 'block' has a destination that does not read"))
        << chain.daemon().log().substr(0, 3000);
  }
}

// A denied host's kept addresses that do not read back, whatever their
// shape (a set that is an object or a text, an entry of the wrong type),
// leave the name cut, never taken for one that never resolved: the filter
// gets no rules and the tool's flow to the address it had drops.
TEST(NetworkStateChain, KeptAddressesOfADeniedHostThatDoNotReadKeepItCut) {
  const std::string host = "kept.vt-unread.invalid";
  const std::string rows[] = {
      R"({"family":2,"address":"10.9.0.1"})",
      R"("10.9.0.1")",
      R"([{"family":"2","address":"10.9.0.1"}])",
  };
  for (const std::string& set : rows) {
    SCOPED_TRACE(set);
    NetworkStateChain chain(Policy(Rule("kept", R"({"host":")" + host + R"("})")));
    const std::string kept = chain.daemon().state() + "/resolved_addresses.json";
    WriteFileText(kept, R"({"hosts":{")" + host + R"(":)" + set + "}}");
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    if (!chain.daemon().Start()) {
      ADD_FAILURE() << chain.daemon().log();
      continue;
    }
    const std::string status = chain.daemon().Request(R"({"cmd":"status"})" "\n");
    EXPECT_NE(status.find(R"("network_state_status":"addresses_cut")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("network_addresses_unread_names":[")" + host + "\"]"), std::string::npos) << status;
    const std::string line = chain.StateLine([](const std::string& state) { return !state.empty(); });
    EXPECT_NE(line.find(R"("withheld":{"reason":"addresses_cut"})"), std::string::npos) << line.substr(0, 300);
    const std::vector<std::string> verdicts = chain.Verdicts(line, {Flow("10.9.0.1"), Flow("10.9.0.1", kNoTool)});
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
    EXPECT_FALSE(Drops(verdicts[1])) << "no AI tool's: " << verdicts[1];
  }
}

// A kept address file that does not read as a whole (cut short, zeros, bytes
// of no text, a folder, a link, one others may write) may have held any
// denied name's addresses: every denied name stands cut until it resolves
// again, never open as one that never resolved. A file that is not there is
// a first start: nothing is cut.
TEST(NetworkStateChain, AKeptAddressFileThatDoesNotReadKeepsEveryDeniedNameCut) {
  const std::string host = "kept.vt-unread.invalid";
  const std::string whole = R"({"hosts":{")" + host + R"(":[{"family":2,"address":"10.9.0.1"}]}})";
  struct Row {
    const char* what;
    std::function<void(const std::string& kept)> damage;
    bool cut;
  };
  const std::vector<Row> rows = {
      {"cut short", [&](const std::string& kept) { WriteFileText(kept, whole.substr(0, whole.size() / 2)); }, true},
      {"zeros", [](const std::string& kept) { WriteFileText(kept, std::string(64, '\0')); }, true},
      {"bytes of no text", [](const std::string& kept) { WriteFileText(kept, "\x8f\xff\x01{\x93"); }, true},
      {"a folder", [](const std::string& kept) { std::filesystem::create_directory(kept); }, true},
      {"a link to a file that reads",
       [&](const std::string& kept) {
         WriteFileText(kept + ".elsewhere", whole);
         ::chmod((kept + ".elsewhere").c_str(), 0600);
         std::filesystem::create_symlink(kept + ".elsewhere", kept);
       },
       true},
      {"writable by others",
       [&](const std::string& kept) {
         WriteFileText(kept, whole);
         ::chmod(kept.c_str(), 0666);
       },
       true},
      {"not there", [](const std::string&) {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NetworkStateChain chain(Policy(Rule("kept", R"({"host":")" + host + R"("})")));
    row.damage(chain.daemon().state() + "/resolved_addresses.json");
    if (!chain.daemon().Start()) {
      ADD_FAILURE() << chain.daemon().log();
      continue;
    }
    const std::string status = chain.daemon().Request(R"({"cmd":"status"})" "\n");
    const std::string line = chain.StateLine([](const std::string& state) { return !state.empty(); });
    const std::vector<std::string> verdicts = chain.Verdicts(line, {Flow("10.9.0.1"), Flow("10.9.0.1", kNoTool)});
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_FALSE(Drops(verdicts[1])) << "no AI tool's: " << verdicts[1];
    if (!row.cut) {
      EXPECT_NE(status.find(R"("network_state_status":"ok")"), std::string::npos) << status;
      EXPECT_FALSE(Drops(verdicts[0])) << verdicts[0];
      continue;
    }
    EXPECT_NE(status.find(R"("network_state_status":"addresses_cut")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("network_addresses_unread_names":[")" + host + "\"]"), std::string::npos) << status;
    EXPECT_NE(line.find(R"("withheld":{"reason":"addresses_cut"})"), std::string::npos) << line.substr(0, 300);
    EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
  }
}

// --- a denied host's addresses over restarts and rotations ----------------

// A denied host's addresses hold from the first state a daemon sends, though
// its lookups answer nothing after a restart: the daemon starts with what
// they last resolved to. An address the host's answer no longer holds stays
// denied for its lifetime (a tool may still hold it), then leaves. A host
// that never resolved is named in the status, the application's notice and
// the log. The resolver's clock is stepped through the test build's clock
// file, never waited for.
TEST(NetworkStateChain, ADeniedHostsAddressesHoldFromTheStartAndThroughARotation) {
  const std::string kept = "kept.vt-chain.invalid", never = "never.vt-chain.invalid";
  const std::string first = "10.79.90.1", second = "10.79.90.2", outside = "192.0.2.1";
  testsupport::TempDir files;
  const std::string clock = files / "resolver-clock";
  WriteFileText(clock, "0");
  testsupport::RealDaemon::Options options;
  options.simulator = false;
  options.local_policy = Policy(Rule("hosts", R"({"host":")" + kept + R"("},{"host":")" + never + R"("})"));
  options.binary = OrvanedWithOwnHostsFile(files.path(), first + " " + kept + "\n", testsupport::OrvanedQuickSyncPath());
  options.extra_env = {"ORVANED_TEST_RESOLVER_CLOCK_FILE=" + clock};
  NetworkStateChain chain(options);
  testsupport::RealDaemon& daemon = chain.daemon();
  const auto holds = [](const std::vector<std::string>& addresses) {
    return [addresses](const std::string& state) { return AddressSet(state, "kept.vt-chain.invalid") == addresses; };
  };
  const auto drops = [&](const std::string& line, const std::vector<std::string>& addresses) {
    std::vector<std::string> flows;
    for (const auto& a : addresses) flows.push_back(Flow(a));
    std::vector<bool> out;
    for (const std::string& verdict : chain.Verdicts(line, flows)) out.push_back(Drops(verdict));
    return out;
  };

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  std::string line = chain.StateLine(holds({first}));
  ASSERT_FALSE(line.empty()) << daemon.log().substr(0, 3000);
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return ReadFileText(daemon.state() + "/resolved_addresses.json").find(first) != std::string::npos; },
      std::chrono::seconds(20)));
  const vantorell::menu::DaemonStatus status = StatusOf(daemon);
  EXPECT_EQ(status.networkHostsUnresolved, std::optional<uint64_t>(1));
  EXPECT_EQ(status.networkHostsUnresolvedNames, std::optional<std::vector<std::string>>({never}));
  // Beside the notice that no filter runs here: the host name's.
  std::vector<vantorell::menu::StatusNotice> notices = vantorell::menu::StatusNoticesOf(status);
  std::erase_if(notices, [](const auto& notice) { return vantorell::menu::IsNetworkFilterNotice(notice); });
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, vantorell::menu::StatusNotice::Kind::networkHostsUnresolved);
  EXPECT_NE(notices[0].detail.find("doesn't know the address of " + never), std::string::npos) << notices[0].detail;
  EXPECT_TRUE(daemon.WaitForLog("WARN  hostname resolver: 1 host name of the network rules has no known address, so "
                                "rules cannot match connections to it: " + never))
      << daemon.log().substr(0, 3000);

  // Restarted while the host's lookups answer nothing: the very first state
  // carries its address, and the filter drops it.
  ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
  WriteFileText(files / "hosts", "127.0.0.1 localhost\n");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  line = chain.StateLine([](const std::string&) { return true; });
  EXPECT_EQ(AddressSet(line, kept), std::vector<std::string>{first}) << line.substr(0, 300);
  EXPECT_EQ(drops(line, {first, outside}), (std::vector<bool>{true, false}));
  EXPECT_EQ(StatusOf(daemon).networkHostsUnresolvedNames, std::optional<std::vector<std::string>>({never}));

  // The answer rotates: the old address stays denied beside the new one
  // until its lifetime is over.
  WriteFileText(files / "hosts", "127.0.0.1 localhost\n" + second + " " + kept + "\n");
  WriteFileText(clock, "61");
  line = chain.StateLine(holds({first, second}));
  ASSERT_FALSE(line.empty()) << daemon.log().substr(0, 3000);
  EXPECT_EQ(drops(line, {first, second, outside}), (std::vector<bool>{true, true, false}));
  WriteFileText(clock, "661");
  line = chain.StateLine(holds({second}));
  ASSERT_FALSE(line.empty()) << daemon.log().substr(0, 3000);
  EXPECT_EQ(drops(line, {first, second}), (std::vector<bool>{false, true}));
}

// Host names of deny rules beside names whose lookups never answer (more of
// them than are looked up at once, and sorting before the others): each
// name's answer reaches the state, the filter and the kept addresses as soon
// as it is in, whatever the held lookups do, and the status names first the
// unknown hosts the last save brought. A save that drops held names gives
// their places back at once, even when they hold every lookup thread. Rows:
// the rules at start and what a save then puts in force ("held" stands for
// three times as many held names as are looked up at once, "all held" for as
// many as there are lookup threads).
TEST(NetworkStateChain, EachHostsAnswerIsAppliedAtOnceBesideLookupsThatNeverAnswer) {
  using vantorell::applist::HostnameResolver;
  const std::string fast = "fast.vt-chain.invalid", unknown = "unknown.vt-chain.invalid";
  const std::string address = "10.79.91.7", outside = "192.0.2.1";
  const size_t some_held = 3 * HostnameResolver::kMaxConcurrentLookups;
  std::vector<std::string> held;
  std::string held_lines;
  for (size_t i = 0; i < HostnameResolver::kMaxLookupThreads; ++i) {
    held.push_back("a-slow" + std::to_string(i) + ".vt-chain.invalid");
    held_lines += held.back() + " hold\n";
  }
  struct Row {
    const char* what;
    std::vector<std::string> at_start;
    std::optional<std::vector<std::string>> saved;
    size_t unresolved;                    // counted in the status at the end
    std::optional<std::string> named_first;  // the first name the status gives
  };
  const Row rows[] = {
      {"a new host saved while held names fill the pass, the save dropping them", {"held"}, {{fast, unknown}}, 1,
       unknown},
      {"a fast host saved together with new held names", {}, {{fast, "held"}}, some_held, std::nullopt},
      {"a fast host present at start beside held names", {fast, "held"}, std::nullopt, some_held, std::nullopt},
      {"a new unknown host saved beside the held names kept", {"held"}, {{"held", fast, unknown}}, some_held + 1,
       unknown},
      {"a new host saved once held names hold every lookup thread, the save dropping them", {"all held"},
       {{fast, unknown}}, 1, unknown},
  };
  const auto names_of = [&](const std::vector<std::string>& tokens) {
    std::vector<std::string> names;
    for (const std::string& token : tokens) {
      if (token == "held") {
        names.insert(names.end(), held.begin(), held.begin() + static_cast<std::ptrdiff_t>(some_held));
      } else if (token == "all held") {
        names.insert(names.end(), held.begin(), held.end());
      } else {
        names.push_back(token);
      }
    }
    return names;
  };
  const auto rule_of = [](const std::string& id, const std::vector<std::string>& names) {
    std::string dests;
    for (const std::string& name : names) dests += std::string(dests.empty() ? "" : ",") + R"({"host":")" + name + R"("})";
    return names.empty() ? Policy("") : Policy(Rule(id, dests));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir files;
    const std::string dns = files / "dns";
    WriteFileText(dns, held_lines + fast + " " + address + "\n");
    testsupport::RealDaemon::Options options;
    options.simulator = false;
    options.local_policy = rule_of("start", names_of(row.at_start));
    options.binary = testsupport::OrvanedQuickSyncPath();
    options.extra_env = {"ORVANED_TEST_DNS_FILE=" + dns};
    NetworkStateChain chain(options);
    testsupport::RealDaemon& daemon = chain.daemon();
    daemon.StartFakeAuthority();
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const auto held_lookups = [&](const std::string& name) {
      const std::string err = daemon.Stderr(), note = "lookup of " + name + " held";
      size_t count = 0;
      for (size_t at = 0; (at = err.find(note, at)) != std::string::npos; ++at) ++count;
      return count;
    };
    const auto all_held_lookups = [&] {
      size_t count = 0;
      for (const std::string& name : held) count += held_lookups(name);
      return count;
    };
    // Every held name at start is being looked up before the save.
    const std::vector<std::string> at_start = names_of(row.at_start);
    const size_t held_at_start = static_cast<size_t>(std::count_if(at_start.begin(), at_start.end(), [&](const auto& n) {
      return std::find(held.begin(), held.end(), n) != held.end();
    }));
    ASSERT_TRUE(testsupport::PollUntil([&] { return all_held_lookups() >= held_at_start; }, std::chrono::seconds(20)))
        << daemon.Stderr();
    if (row.saved) {
      const std::vector<std::string> saved_names = names_of(*row.saved);
      const std::string saved = daemon.Request(
          R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,)"
          R"("policy":)" +
          rule_of("saved", saved_names) + "}\n");
      ASSERT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
      // At once: only names of the rules now in force.
      const std::optional<std::vector<std::string>> named = StatusOf(daemon).networkHostsUnresolvedNames;
      ASSERT_TRUE(named.has_value());
      for (const std::string& name : *named) {
        EXPECT_NE(std::find(saved_names.begin(), saved_names.end(), name), saved_names.end()) << name;
      }
    }

    const std::string line = chain.StateLine(
        [&](const std::string& state) { return AddressSet(state, fast) == std::vector<std::string>{address}; });
    ASSERT_FALSE(line.empty()) << daemon.log().substr(0, 3000);
    const std::vector<std::string> verdicts = chain.Verdicts(line, {Flow(address), Flow(outside)});
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
    EXPECT_FALSE(Drops(verdicts[1])) << verdicts[1];
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return ReadFileText(daemon.state() + "/resolved_addresses.json").find(address) != std::string::npos; },
        std::chrono::seconds(20)));
    const vantorell::menu::DaemonStatus status = StatusOf(daemon);
    EXPECT_EQ(status.networkHostsUnresolved, std::optional<uint64_t>(row.unresolved));
    ASSERT_TRUE(status.networkHostsUnresolvedNames.has_value());
    ASSERT_FALSE(status.networkHostsUnresolvedNames->empty());
    EXPECT_EQ(std::count(status.networkHostsUnresolvedNames->begin(), status.networkHostsUnresolvedNames->end(), fast),
              0);
    if (row.named_first) {
      EXPECT_EQ(status.networkHostsUnresolvedNames->front(), *row.named_first);
    }
    // A held lookup holds its own thread, never a second lookup of the name.
    for (const std::string& name : held) EXPECT_LE(held_lookups(name), 1u) << name;
  }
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

// An organisation policy cached by an older build with a deny destination
// that does not read: kept in force, the rules withheld from the filter so
// that every connection of the tool drops (an allow destination that does
// not read opening nothing), and `status` saying the destination (not a
// size) is the trouble.
TEST_F(OrgNetworkStateChain, ACachedDestinationThatDoesNotReadIsSaidAsSuchAndDeniesEveryAddress) {
  const std::string network_acl =
      R"({"default_action":"log","rules":[)"
      R"({"id":"open-lab","action":"allow","enabled":true,"destinations":[{"cidr":"10.8.0.0/33"}]},)"
      R"({"id":"block","action":"deny","enabled":true,"destinations":[{"ip":"10.9.0.1 ","port":443}]}]})";
  MakeDaemon();
  {
    DidizodeConfig db;
    ASSERT_EQ(db.Init(chain_->daemon().state() + "/orvane.db"), 0);
    ASSERT_EQ(db.SaveCachedPolicy("", "", "", network_acl, 7), 0);
  }
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(chain_->daemon().Start()) << chain_->daemon().log();

  // The flows are to port 443; the allow before the deny opens nothing.
  EXPECT_EQ(DropsBy(R"("reason":"destination_unreadable")", {"10.9.0.1", "192.0.2.1", "10.8.0.1"}),
            (std::vector<bool>{true, true, true}));
  const std::string status = chain_->daemon().Ctl({"status"}).out;
  EXPECT_NE(status.find(R"("org_network_policy_status":"unreadable_destination")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"(rules[0]: network_rule 'open-lab' destination cidr \"10.8.0.0/33\" is no range)"),
            std::string::npos)
      << status;
  EXPECT_NE(chain_->daemon().log().find("holds a destination that does not read"), std::string::npos);
}

// --- processes that ran before the daemon ----------------------------------

// A real process of this machine as the filter's flows name it.
Process MachineProcess(pid_t pid) {
  const auto facts = vantorell::mac::ReadProcessFacts(pid);
  return {static_cast<uint32_t>(pid), facts ? facts->task_cookie : 0};
}

// A user's AI tool (a copy of the shell the policy lists) started before the
// daemon: after every kind of start the filter governs its flows by the
// state the daemon publishes, and a process no tool started stays free.
TEST(NetworkStateChain, AToolRunningBeforeTheDaemonIsGovernedAfterEveryStart) {
  const char kDenied[] = "192.0.2.10";
  const char kOpen[] = "192.0.2.20";
  const auto agent = [](const std::string& name) {
    return R"({"name":")" + name + R"(","display_name":")" + name + R"(","enabled":true,"block":false})";
  };
  const std::string rules = Rule("doc-net", R"({"ip":"192.0.2.10"})");
  testsupport::RealDaemon::Options options;
  options.simulator = false;
  options.local_policy = Policy(rules, agent("myagent"));
  NetworkStateChain chain(options);
  testsupport::RealDaemon& daemon = chain.daemon();
  daemon.StartFakeAuthority();
  testsupport::ShellTool tool(daemon.root(), "myagent");
  ASSERT_TRUE(tool.ok());
  const pid_t agent_pid = tool.Run("/bin/sleep 600 & wait");
  ASSERT_GT(agent_pid, 0);
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return std::filesystem::read_symlink("/proc/" + std::to_string(agent_pid) + "/exe") == tool.path(); },
      std::chrono::seconds(10)));
  const Process tool_process = MachineProcess(agent_pid);
  testsupport::ShellTool bystander_tool(daemon.root(), "vt-bystander");
  const Process bystander = MachineProcess(bystander_tool.Run("/bin/sleep 600 & wait"));
  ASSERT_NE(tool_process.cookie, 0u);
  ASSERT_NE(bystander.cookie, 0u);

  struct Row {
    const char* what;
    std::function<bool()> start;
  };
  const Row rows[] = {
      {"the daemon started", [&] { return daemon.Start(); }},
      {"stopped by SIGTERM and started again", [&] { return daemon.Stop() == 0 && daemon.Start(); }},
      {"restarted by adding a second tool",
       [&] {
         // The daemon answers, exits 42, and is started again as the
         // service manager (and scripts/run) does.
         const std::string saved = daemon.Request(
             R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,)"
             R"("policy":)" + Policy(rules, agent("myagent") + "," + agent("othertool")) + "}");
         EXPECT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
         const std::optional<int> status = daemon.process()->WaitExit(std::chrono::seconds(20));
         EXPECT_EQ(status, std::optional<int>(42));
         return status == 42 && daemon.Start();
       }},
  };
  int denied_events = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.start()) << daemon.log();
    const std::string line = chain.StateLine([&](const std::string& state) {
      return state.find("[" + std::to_string(agent_pid) + ",") != std::string::npos;
    });
    ASSERT_FALSE(line.empty()) << "the tool never reached the state\n" << daemon.log().substr(0, 3000);
    const std::vector<std::string> verdicts = chain.Verdicts(
        line, {Flow(kDenied, tool_process), Flow(kOpen, tool_process), Flow(kDenied, bystander)}, true);
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_TRUE(Drops(verdicts[0])) << verdicts[0];
    EXPECT_FALSE(Drops(verdicts[1])) << verdicts[1];
    EXPECT_FALSE(Drops(verdicts[2])) << verdicts[2];
    // The drop is recorded, once per row.
    const std::string total = "\"total\":" + std::to_string(++denied_events) + ",";
    std::string events;
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          // The count and the page are two reads: an event stored between
          // them is counted and not yet listed, so wait for both.
          events = daemon.Request(R"({"cmd":"get_events","event_type":"network_deny"})");
          return events.find(total) != std::string::npos &&
                 events.find(std::string("\"target_path\":\"") + kDenied + ":443/tcp\"") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << events;
  }
}

// --- the filter's start without a state it can read ------------------------

// The filter's container on the daemon's root.
std::string ContainerOf(const std::string& root) {
  return root + "/var/root/Library/Group Containers/" + vantorell::mac::kNetfilterAppGroup;
}

// A user's AI tool is known to the filter by the name every state carries,
// and remembered: a filter started while the daemon is down, with its
// stored state gone or cut short, still blocks that tool's flows, those of
// a process the last state listed and of one started since, while a
// process of no tool passes. With the state intact the rules decide for
// both. What it remembers, damaged, leaves the built-in names alone, and
// the heartbeat and the log say so.
TEST(NetworkStateChain, AFilterWithoutAStateItCanReadStillKnowsTheUsersTools) {
  const char kDenied[] = "192.0.2.10";
  const char kOpen[] = "192.0.2.20";
  testsupport::RealDaemon::Options options;
  options.simulator = false;
  options.local_policy = Policy(Rule("doc-net", R"({"ip":"192.0.2.10"})"),
                                R"({"name":"myagent","display_name":"myagent","enabled":true,"block":false})");
  NetworkStateChain chain(options);
  testsupport::RealDaemon& daemon = chain.daemon();
  testsupport::ShellTool tool(daemon.root(), "myagent");
  ASSERT_TRUE(tool.ok());
  const pid_t watched_pid = tool.Run("/bin/sleep 600 & wait");
  ASSERT_GT(watched_pid, 0);
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return std::filesystem::read_symlink("/proc/" + std::to_string(watched_pid) + "/exe") == tool.path(); },
      std::chrono::seconds(10)));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string line = chain.StateLine([&](const std::string& state) {
    return state.find("[" + std::to_string(watched_pid) + ",") != std::string::npos;
  });
  ASSERT_FALSE(line.empty()) << "the tool never reached the state\n" << daemon.log().substr(0, 3000);
  EXPECT_NE(line.find(R"("tools":[)"), std::string::npos) << line.substr(0, 300);
  EXPECT_NE(line.find(R"("myagent")"), std::string::npos) << line.substr(0, 300);
  const std::string config = daemon.root() + "/filter-config";
  vantorell::mac::FilterConfigurationStore store(config);
  ASSERT_TRUE(store.SetVendorData("compiled_state", line));
  {
    // The filter decodes the state once, and remembers its tools.
    RunningFilter filter(daemon.root(), config, true);
    EXPECT_TRUE(filter.DropsFlow(kDenied, MachineProcess(watched_pid)));
  }
  ASSERT_EQ(daemon.Stop(), 0) << daemon.log();

  const Process watched = MachineProcess(watched_pid);
  const Process later = MachineProcess(tool.Run("/bin/sleep 600 & wait"));
  testsupport::ShellTool bystander_tool(daemon.root(), "vt-bystander");
  const Process bystander = MachineProcess(bystander_tool.Run("/bin/sleep 600 & wait"));
  ASSERT_NE(later.cookie, 0u);
  ASSERT_NE(bystander.cookie, 0u);

  enum class Stored { kIntact, kRemoved, kCutShort };
  struct Row {
    const char* what;
    Stored stored;
    bool memory_damaged;
    const char* heartbeat;  // what the heartbeat says the filter applies and how it knows the tools
  };
  const Row rows[] = {
      {"the stored state intact", Stored::kIntact, false, R"("state":"applied")"},
      {"the stored state removed", Stored::kRemoved, false, R"("state":"none","attribution":"remembered")"},
      {"the stored state cut short", Stored::kCutShort, false,
       R"("state":"undecodable","undecodable_bytes":)"},
      {"the stored state removed, the remembered tools damaged", Stored::kRemoved, true,
       R"("state":"none","attribution":"damaged")"},
  };
  const std::string heartbeat_path = ContainerOf(daemon.root()) + "/status/heartbeat.json";
  const std::string memory_path = ContainerOf(daemon.root()) + "/attribution/last_decoded.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(config);
    vantorell::mac::FilterConfigurationStore fresh(config);
    if (row.stored == Stored::kRemoved) {
      ASSERT_TRUE(fresh.SetVendorText("note", "a configuration without the state"));
    } else {
      ASSERT_TRUE(fresh.SetVendorData("compiled_state",
                                      row.stored == Stored::kIntact ? line : line.substr(0, line.size() / 2)));
    }
    ASSERT_TRUE(std::filesystem::exists(memory_path));
    if (row.memory_damaged) WriteFileText(memory_path, "{\"tools\":[\"myag");
    RunningFilter filter(daemon.root(), config, true);
    std::string heartbeat;
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          heartbeat = ReadFileText(heartbeat_path);
          return heartbeat.find(row.heartbeat) != std::string::npos;
        },
        std::chrono::seconds(20)))
        << heartbeat << "\n" << ReadFileText(daemon.root() + "/filter.log");
    EXPECT_FALSE(filter.DropsFlow(kDenied, bystander));
    if (row.memory_damaged) {
      // The built-in names alone: the user's tool is not known by them.
      EXPECT_NE(ReadFileText(daemon.root() + "/filter.log").find("the remembered AI tools at " + memory_path +
                                                                 " do not read"),
                std::string::npos)
          << ReadFileText(daemon.root() + "/filter.log");
      continue;
    }
    if (row.stored == Stored::kCutShort) {
      EXPECT_NE(heartbeat.find(R"("attribution":"remembered")"), std::string::npos) << heartbeat;
    }
    const bool rules = row.stored == Stored::kIntact;
    for (const Process& p : {watched, later}) {
      SCOPED_TRACE(p.pid == watched.pid ? "the process the state listed" : "a process started since");
      EXPECT_TRUE(filter.DropsFlow(kDenied, p));
      EXPECT_EQ(filter.DropsFlow(kOpen, p), !rules);
      EXPECT_EQ(filter.DropsFlow("127.0.0.1", p), !rules) << "loopback is open only where the rules say so";
    }
  }
}

// What the daemon says of a filter by its heartbeat: the state it applies is
// told by its digest, never by its version alone (the versions start over
// at each start of the daemon, so an earlier run's version may name other
// rules). A filter that names a version and no digest (an older one) is
// "unreported" and protects nothing, whatever the version; right after a
// start only what this run published counts, so a filter left on the
// previous run's rules is stale at once, and one on the rules in force is
// current whatever its version; one whose stored state does not decode but
// that keeps the state in force enforces it (network protection on). What
// the status says, the notices and the log never compare versions.
TEST(NetworkStateChain, AFiltersStateIsToldByItsDigestAcrossARestartNeverByItsVersion) {
  testsupport::RealDaemon::Options options;
  options.simulator = false;
  options.local_policy = Policy(Rule("deny-doc", R"({"ip":"192.0.2.10"})"));
  testsupport::RealDaemon daemon(options);
  daemon.StartFakeAuthority();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string heartbeat = ContainerOf(daemon.root()) + "/status/heartbeat.json";
  std::filesystem::create_directories(ContainerOf(daemon.root()) + "/status");
  // Written as a running filter writes it (this process stands in for it).
  const auto beat = [&](const std::string& said) {
    WriteFileText(heartbeat, R"({"pid":)" + std::to_string(::getpid()) + "," + said + "}");
  };
  const auto state_holding = [&](const std::string& address) {
    std::string state;
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          state = daemon.Request(R"({"cmd":"get_network_state"})" "\n");
          return state.find(address) != std::string::npos;
        },
        std::chrono::seconds(20)))
        << state.substr(0, 300);
    return state;
  };
  const std::string first = state_holding("192.0.2.10");
  const std::string first_digest = orvane::protocol::NetworkStateDigest(first);
  const std::string in_force_version = first.substr(11, first.find_first_not_of("0123456789", 11) - 11);
  ASSERT_FALSE(in_force_version.empty()) << first.substr(0, 40);

  struct Row {
    const char* what;
    std::string heartbeat;
    const char* word;
    const char* protection;
    const char* headline;  // the network filter's notice ("" for none)
    bool trouble;          // the checklist's filter step unfinished
    const char* logged = "";  // the log's line once the daemon's watch has seen it
  };
  const auto check = [&](const Row& row) {
    SCOPED_TRACE(row.what);
    beat(row.heartbeat);
    // Each heartbeat is read afresh: no wait, the standing holds at once.
    const vantorell::menu::DaemonStatus status = StatusOf(daemon);
    EXPECT_EQ(status.networkFilter, std::optional<std::string>(row.word));
    EXPECT_EQ(status.networkProtection, std::optional<std::string>(row.protection));
    std::vector<std::string> headlines;
    for (const vantorell::menu::StatusNotice& notice : vantorell::menu::StatusNoticesOf(status)) {
      if (!vantorell::menu::IsNetworkFilterNotice(notice)) continue;
      headlines.push_back(notice.headline);
      EXPECT_EQ(notice.detail.find("version "), std::string::npos) << notice.detail;
      EXPECT_EQ(notice.detail.find("older rules"), std::string::npos) << notice.detail;
    }
    EXPECT_EQ(headlines, *row.headline ? std::vector<std::string>{row.headline} : std::vector<std::string>{});
    EXPECT_EQ(vantorell::menu::NetworkFilterTrouble(status).has_value(), row.trouble);
    // The watch looks once a second: the heartbeat stays until it has.
    if (*row.logged) {
      EXPECT_TRUE(daemon.WaitForLog(row.logged)) << daemon.log();
    }
  };
  const std::string kept_other = R"("state":"applied","version":)" + in_force_version +
                                 R"(,"digest":"00000000000000ff","undecodable_bytes":5)";
  const Row first_run[] = {
      {"the state in force", R"("state":"applied","version":)" + in_force_version + R"(,"digest":")" + first_digest + "\"",
       "applied", "on", "", false},
      {"an older filter naming the version in force and no digest",
       R"("state":"applied","version":)" + in_force_version, "unreported", "off", "Network rules not confirmed", true,
       "WARN  network filter: it does not say which network state it applies"},
      {"an older filter withholding, no digest", R"("state":"withheld","version":)" + in_force_version, "unreported",
       "off", "Network rules not confirmed", true},
      {"a stored state that does not decode beside the state in force kept",
       R"("state":"applied","version":)" + in_force_version + R"(,"digest":")" + first_digest +
           R"(","undecodable_bytes":5)",
       "undecodable", "on", "Network filter can't read its rules", false,
       "it keeps the network state published and enforces the rules in force until it restarts"},
      {"a stored state that does not decode beside another state kept", kept_other, "undecodable", "off",
       "Network filter can't read its rules", true},
  };
  for (const Row& row : first_run) check(row);

  // Other rules saved, the daemon started again: its versions start over.
  const std::string saved = daemon.Request(
      R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,)"
      R"("policy":)" +
      Policy(Rule("deny-doc", R"({"ip":"192.0.2.10"},{"ip":"192.0.2.11"})")) + "}\n");
  ASSERT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
  const std::string second_digest = orvane::protocol::NetworkStateDigest(state_holding("192.0.2.11"));
  // The earlier run's state at the version this run's first state will
  // have: within the start's delivery window, and stale all the same.
  beat(R"("state":"applied","version":1,"digest":")" + first_digest + "\"");
  ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const Row second_run[] = {
      {"the previous run's rules, just after the start",
       R"("state":"applied","version":1,"digest":")" + first_digest + "\"", "stale", "off", "Network filter behind",
       true, "WARN  network filter: stale: it applies another network state than the one published (version "},
      {"the rules in force under an earlier run's version",
       R"("state":"applied","version":)" + in_force_version + R"(,"digest":")" + second_digest + "\"", "applied", "on",
       "", false},
  };
  for (const Row& row : second_run) check(row);
  std::string said;  // the log's lines about the filter
  const std::string log = daemon.log();
  for (size_t at = 0, end; (at = log.find("network filter:", at)) != std::string::npos; at = end) {
    end = log.find('\n', at);
    said += log.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (end == std::string::npos) break;
  }
  EXPECT_EQ(said.find("older than"), std::string::npos) << said;
  EXPECT_EQ(said.find("it keeps version"), std::string::npos) << said;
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
  // `env`; waits until its control and enforce-query sockets answer.
  void Relaunch(const std::vector<std::string>& env) {
    if (relaunched_) relaunched_->Stop();
    relaunched_ = daemon().Launch({}, testsupport::OrvanedQuickSyncPath(), env);
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          return relaunched_->Running() && !Status().empty() &&
                 testsupport::EnforceQueryVerdict(daemon().enforce_socket(), 1, "/bin/sh", "/bin/true") != -1;
        },
        std::chrono::seconds(20)))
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
             // A part that does not read refuses the whole policy before
             // any part is installed.
             EXPECT_TRUE(daemon().WaitForLog("Policy version " + std::to_string(version) + " refused: ",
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
         // The token goes; the daemon stays and goes on enforcing.
         server_->Script(kSyncPath, {FakeAnswer(401, "{}")});
         ASSERT_TRUE(daemon().WaitForLog("Error: 3 consecutive auth failures, deleting token and enrolling again",
                                         std::chrono::seconds(60)))
             << daemon().LogText();
         // The line is written as the token goes: wait for the file to follow.
         ASSERT_TRUE(testsupport::PollUntil(
             [&] { return !std::filesystem::exists(daemon().state() + "/agent_token"); }, std::chrono::seconds(20)));
         EXPECT_TRUE(daemon().process()->Running());
         EXPECT_EQ(MemberText(Status(), "server_link_status"), "no_agent_token");
         EXPECT_NE(MemberText(Status(), "server_link_reason").find("the server refused the agent token three times"),
                   std::string::npos)
             << Status();
         ExpectOrgDenies("after the token was deleted");
         ASSERT_EQ(daemon().Stop(), 0);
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
           if (!start.env.empty()) {
             ASSERT_TRUE(server_->WaitForRequests(kEnrollPath, 1, std::chrono::seconds(20)));
           }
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

// The organisation's network part cached by an older version with a deny
// whose destination does not read: kept, flagged, and the filter gets no
// rules, so the tool's flow to what it meant and to anything else drops.
TEST_F(OrgServerLinkChain, ACachedOrganisationDenyThatDoesNotReadBlocksEveryToolConnection) {
  MakeDaemon();
  const std::string network =
      R"({"default_action":"log","rules":[)" + Rule("org-v6", R"({"ip":"2001:0db8::1"})") + "]}";
  testsupport::WriteKeptOrgPolicy(daemon().state(), 7,
                                  {"", "", R"({"working_mode":1,"heartbeat_interval":10})", network});
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon().Start()) << daemon().log();
  EXPECT_EQ(DropsBy(R"("reason":"destination_unreadable")", {"2001:db8::1", "192.0.2.1"}),
            (std::vector<bool>{true, true}));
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
  testsupport::WriteKeptOrgPolicy(daemon().state(), 7, {cached, "", learning, ""});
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
  ASSERT_TRUE(daemon().WaitForLog("Policy version 5 refused: its network_acl is refused", std::chrono::seconds(20)));
  status = Status();
  EXPECT_EQ(MemberText(status, "org_network_policy_status"), "refused_too_large") << status;
  EXPECT_EQ(MemberText(status, "org_network_policy_bound"), refused + "; the one taken before stays in force");
  EXPECT_EQ(DropsBy(kOrgNetworkMarker, {kOrgNetwork.Denied()}), std::vector<bool>{true});
}

}  // namespace
