#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "daemon/applist/hostname_resolver.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/network_state_compiler.h"
#include "shared/protocol/network_state_limits.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_json.h"

namespace vantorell::applist {
namespace {

NetworkRule Rule(std::string id, RuleSource source = RuleSource::kLocal) {
  NetworkRule r;
  r.id = std::move(id);
  r.source = source;
  return r;
}

std::string OrgDoc(int n, const std::string& extra = "") {
  std::string doc = R"({"default_action":"deny","rules":[)";
  for (int i = 0; i < n; ++i) {
    if (i) doc += ",";
    doc += R"({"id":"org-)" + std::to_string(i) +
           R"(","action":"deny","destinations":[{"host":"h.example"}]})";
  }
  return doc + "]" + extra + "}";
}

TEST(OrgNetworkPolicy, ParseErrors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{", "org network_acl: JSON parse error"},
      {"{} {}", "org network_acl: JSON parse error"},
      {"[]", "org network_acl: root is not an object"},
      {R"({"rules":[]})", "org network_acl missing or invalid 'default_action'"},
      {R"({"default_action":"Deny","rules":[]})",
       "org network_acl has unknown default_action 'Deny' (must be 'allow', 'log', or 'deny')"},
      {R"({"default_action":"log"})", "org network_acl missing required 'rules' field"},
      {R"({"default_action":"log","rules":{}})", "org network_acl 'rules' must be an array"},
      {R"({"default_action":"log","rules":[],"slot_index":1.0})",
       "org network_acl 'slot_index' must be a non-negative JSON integer"},
      {R"({"default_action":"log","rules":[],"slot_index":-1})",
       "org network_acl 'slot_index' must be a non-negative JSON integer"},
      {R"({"default_action":"log","rules":[],"slot_index":"1"})",
       "org network_acl 'slot_index' must be a non-negative JSON integer"},
      {R"({"default_action":"log","rules":[],"slot_index":1})",
       "org network_acl 'slot_index' 1 out of range (policy has 0 rules)"},
      {OrgDoc(101), "org network_acl has 101 rules; cap 100"},
      {OrgDoc(101, R"(,"slot_index":200)"), "org network_acl 'slot_index' 200 out of range (policy has 101 rules)"},
  };
  for (const auto& c : cases) {
    OrgNetworkPolicy org;
    std::string error;
    EXPECT_FALSE(ParseOrgNetworkPolicy(c.text, org, error)) << c.text;
    EXPECT_EQ(c.error, error) << c.text;
  }
  OrgNetworkPolicy org;
  std::string error;
  const std::string dup = R"({"default_action":"log","rules":[{"id":"a","action":"deny","destinations":[{"host":"a.example"}]},)"
                          R"({"id":"a","action":"deny","destinations":[{"host":"a.example"}]}]})";
  for (const auto& c : testsupport::HostileJsonCases()) {
    EXPECT_FALSE(ParseOrgNetworkPolicy(c.text, org, error)) << c.name;
    EXPECT_EQ("org network_acl: JSON parse error", error) << c.name;
  }
  EXPECT_FALSE(ParseOrgNetworkPolicy(dup, org, error));
  EXPECT_EQ("org network_acl has duplicate rule id: a", error);
  EXPECT_FALSE(ParseOrgNetworkPolicy(R"({"default_action":"log","rules":[{"action":"deny"}]})", org, error));
  EXPECT_EQ(0u, error.rfind("org network_acl rules[0]: ", 0)) << error;
}

TEST(OrgNetworkPolicy, ParsesWithBomAndForcesOrgSource) {
  OrgNetworkPolicy org;
  std::string error;
  ASSERT_TRUE(ParseOrgNetworkPolicy("\xEF\xBB\xBF" + OrgDoc(100), org, error)) << error;
  EXPECT_EQ(100u, org.rules.size());
  ASSERT_TRUE(ParseOrgNetworkPolicy(
      R"({"default_action":"log","rules":[{"id":"x","action":"deny","source":"local","destinations":[{"cidr":"10.0.0.0/8"}]}],"slot_index":1})",
      org, error))
      << error;
  EXPECT_EQ(RuleSource::kOrg, org.rules[0].source);
  EXPECT_TRUE(org.has_slot_index);
  EXPECT_EQ(1u, org.slot_index);
}

TEST(MergeNetworkRules, SlotPlacementMarkersAndCap) {
  PolicyDocument local;
  local.network_rules = {Rule("l1"), PolicyDocument::NetworkSlot{}, Rule("l2"), Rule("l3")};
  OrgNetworkPolicy org;
  org.default_action = "deny";
  org.rules = {Rule("o1", RuleSource::kOrg), Rule("o2", RuleSource::kOrg)};
  org.has_slot_index = true;
  org.slot_index = 1;
  MergedNetworkRules m = MergeNetworkRules(&org, local);
  ASSERT_TRUE(m.ok);
  std::vector<std::string> ids;
  for (const auto& r : m.rules) ids.push_back(r.id);
  EXPECT_EQ((std::vector<std::string>{"o1", "l1", "l2", "l3", "o2"}), ids);
  EXPECT_EQ(2u, m.org_count);
  EXPECT_EQ("deny", m.default_action);

  m = MergeNetworkRules(nullptr, local);
  EXPECT_EQ(3u, m.rules.size());
  EXPECT_EQ("", m.default_action);

  OrgNetworkPolicy big;
  for (int i = 0; i < 60; ++i) big.rules.push_back(Rule("o" + std::to_string(i), RuleSource::kOrg));
  PolicyDocument many;
  for (int i = 0; i < 41; ++i) many.network_rules.push_back(Rule("l" + std::to_string(i)));
  m = MergeNetworkRules(&big, many);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(101u, m.rules.size());
  EXPECT_EQ("merged network rules has 101 rules; cap 100", m.error);
}

// ---- Hostname resolver ----

class FakeClock : public IClock {
 public:
  int64_t Now() override { return now; }
  int64_t now = 1000;
};

class FakeDns : public IDnsResolver {
 public:
  std::vector<DnsAnswer> Resolve(const std::string& host) override {
    ++calls[host];
    auto it = answers.find(host);
    return it == answers.end() ? std::vector<DnsAnswer>{} : it->second;
  }
  std::map<std::string, std::vector<DnsAnswer>> answers;
  std::map<std::string, int> calls;
};

constexpr int64_t kSec = 1000000000LL;

TEST(HostnameResolver, ResolvesRefreshesAndReportsChanges) {
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  HostnameResolver resolver(dns, &clock);
  std::vector<std::pair<std::string, size_t>> changes;
  resolver.OnIpSetChange([&](const std::string& h, const std::vector<Ip>& ips) { changes.emplace_back(h, ips.size()); });
  dns->answers["a.example"] = {{"a.example", "10.0.0.1", 2, 30}, {"a.example", "10.0.0.2", 2, 0}};
  resolver.SetHosts({"a.example"});
  auto all = resolver.ResolveNow();  // new host: due at once
  ASSERT_EQ(2u, all["a.example"].size());
  ASSERT_EQ(1u, changes.size());

  clock.now += 59 * kSec;
  resolver.ResolveNow();
  EXPECT_EQ(1, dns->calls["a.example"]);  // ttl 30 clamps to a 60 s refresh
  clock.now += 1 * kSec;
  std::reverse(dns->answers["a.example"].begin(), dns->answers["a.example"].end());
  resolver.ResolveNow();
  EXPECT_EQ(2, dns->calls["a.example"]);
  EXPECT_EQ(1u, changes.size());  // same set in another order: no callback

  // Same set of hosts keeps the state; an empty set drops everything.
  resolver.SetHosts({"a.example"});
  EXPECT_EQ(2u, resolver.ResolveNow()["a.example"].size());
  resolver.SetHosts({});
  EXPECT_TRUE(resolver.ResolveNow().empty());
}

TEST(HostnameResolver, FailureBackoffKeepsLastGoodSet) {
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  HostnameResolver resolver(dns, &clock);
  std::vector<int> failures;
  int changes = 0;
  resolver.OnHostnameResolutionFailed([&](const std::string&, int n) { failures.push_back(n); });
  resolver.OnIpSetChange([&](const std::string&, const std::vector<Ip>&) { ++changes; });
  dns->answers["b.example"] = {{"b.example", "192.0.2.1", 2, 0}};
  resolver.SetHosts({"b.example"});
  resolver.ResolveNow();
  dns->answers.clear();

  // Retry delays after failures 1..6: 60, 60, 60, 120, 240, 240 seconds.
  const int64_t delays[] = {60, 60, 60, 60, 120, 240, 240};
  for (int i = 0; i < 6; ++i) {
    clock.now += delays[i] * kSec - 1;
    resolver.ResolveNow();
    EXPECT_EQ(1 + i, dns->calls["b.example"]) << "too early at failure " << i;
    clock.now += 1;
    auto all = resolver.ResolveNow();
    EXPECT_EQ(2 + i, dns->calls["b.example"]);
    EXPECT_EQ(1u, all["b.example"].size());  // last good set stays
  }
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), failures);
  dns->answers["b.example"] = {{"b.example", "192.0.2.9", 2, 3600}};
  clock.now += 240 * kSec;
  resolver.ResolveNow();
  EXPECT_EQ(2, changes);
  clock.now += 599 * kSec;
  resolver.ResolveNow();
  EXPECT_EQ(8, dns->calls["b.example"]);  // ttl 3600 clamps to 600
}

TEST(HostnameResolver, ClampAndBackoffTables) {
  EXPECT_EQ(60, HostnameResolver::ClampTtl(-5));
  EXPECT_EQ(60, HostnameResolver::ClampTtl(30));
  EXPECT_EQ(300, HostnameResolver::ClampTtl(300));
  EXPECT_EQ(600, HostnameResolver::ClampTtl(3600));
  EXPECT_EQ(60, HostnameResolver::FailureBackoffSeconds(3));
  EXPECT_EQ(120, HostnameResolver::FailureBackoffSeconds(4));
  EXPECT_EQ(240, HostnameResolver::FailureBackoffSeconds(5));
}

TEST(HostnameResolver, HostDroppedDuringLookupIsIgnored) {
  FakeClock clock;
  struct DroppingDns : IDnsResolver {
    HostnameResolver* resolver = nullptr;
    std::vector<DnsAnswer> Resolve(const std::string& host) override {
      resolver->SetHosts({});
      return {{host, "10.1.1.1", 2, 0}};
    }
  };
  auto dns = std::make_shared<DroppingDns>();
  HostnameResolver resolver(dns, &clock);
  dns->resolver = &resolver;
  int changes = 0;
  resolver.OnIpSetChange([&](const std::string&, const std::vector<Ip>&) { ++changes; });
  resolver.SetHosts({"gone.example"});
  EXPECT_TRUE(resolver.ResolveNow().empty());
  EXPECT_EQ(0, changes);
}

// A stop ends the pass at once though its lookups never return, and no later
// pass starts one.
TEST(HostnameResolver, StopLeavesHeldLookupsBehind) {
  struct HeldDns : IDnsResolver {
    std::vector<DnsAnswer> Resolve(const std::string&) override {
      ++calls;
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return released; });
      return {};
    }
    void Release() {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      cv.notify_all();
    }
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };
  auto dns = std::make_shared<HeldDns>();
  FakeClock clock;
  HostnameResolver resolver(dns, &clock);
  std::set<std::string> hosts;
  for (int i = 0; i < 24; ++i) hosts.insert("h" + std::to_string(i) + ".test");
  resolver.SetHosts(hosts);
  auto pass = std::async(std::launch::async, [&] { return resolver.ResolveNow(); });
  ASSERT_TRUE(testsupport::PollUntil([&] { return dns->calls == 8; }, std::chrono::seconds(10)));
  resolver.Stop();
  const bool ended = pass.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const int started = dns->calls;
  dns->Release();  // lets the held threads go (and, were the pass still running, it end)
  ASSERT_TRUE(ended) << "the pass waited on its lookups";
  EXPECT_EQ(8, started);
  EXPECT_EQ(24u, pass.get().size());
  resolver.ResolveNow();
  EXPECT_EQ(8, dns->calls);
}

TEST(SystemDnsResolver, LocalhostAndUnresolvable) {
  SystemDnsResolver dns;
  auto answers = dns.Resolve("localhost");
  ASSERT_FALSE(answers.empty());
  for (const auto& a : answers) {
    EXPECT_EQ("localhost", a.host);
    EXPECT_EQ(0, a.ttl);
  }
  EXPECT_TRUE(dns.Resolve("no-such-host.invalid").empty());
}

// ---- Compiled network state ----

TEST(NetworkStateCompiler, EmptyAndAcceptanceDocument) {
  WatchAppListSnapshot empty;
  EXPECT_EQ(R"({"version":1,"rules":[],"ipsets":{},"watchRoots":[],"watchAppList":[]})",
            NetworkStateCompiler::Compile(MergedNetworkRules{}, {}, empty, 1));

  PolicyDocument local;
  NetworkRule r = Rule("net-1");
  r.action = RuleAction::kDeny;
  r.destinations.push_back({Destination::kHost, "localhost", 443, 443, Destination::kTcp});
  local.network_rules.push_back(r);
  MergedNetworkRules merged = MergeNetworkRules(nullptr, local);

  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  dns->answers["localhost"] = {{"localhost", "::1", 10, 0}, {"localhost", "127.0.0.1", 2, 0}};
  HostnameResolver resolver(dns, &clock);
  std::map<std::string, std::vector<Ip>> ipsets;
  resolver.OnIpSetChange([&](const std::string& h, const std::vector<Ip>& ips) { ipsets[h] = ips; });
  resolver.SetHosts(ExtractHostsFromRules(merged.rules));
  resolver.ResolveNow();

  EXPECT_EQ(R"({"version":2,"rules":[{"id":"net-1","action":"deny","no_event":false,"match_loopback":false,)"
            R"("enabled":true,"rule_id_hash":"0b38503a","source":"local","destinations":[{"kind":"host",)"
            R"("value":"localhost","port_lo":443,"port_hi":443,"proto":"tcp"}]}],)"
            R"("ipsets":{"localhost":["127.0.0.1","::1"]},"watchRoots":[],"watchAppList":[]})",
            NetworkStateCompiler::Compile(merged, ipsets, empty, 2));
}

TEST(NetworkStateCompiler, OrderingDefaultActionAndEscaping) {
  MergedNetworkRules merged;
  merged.default_action = "log";
  NetworkRule r = Rule("r\"1", RuleSource::kOrg);
  r.enabled = false;
  r.destinations = {{Destination::kIp, "10.0.0.1", 0, 0, Destination::kAnyProto},
                    {Destination::kHost, "unresolved.example", 0, 0, Destination::kUdp},
                    {Destination::kCidr, "10.0.0.0/8", 80, 90, Destination::kTcp},
                    {Destination::kCidr, "10.0.0.0/8", 80, 81, Destination::kTcp},
                    {Destination::kIp, "10.0.0.1", 0, 0, Destination::kAnyProto}};
  merged.rules = {r, Rule("bare\x01")};
  WatchAppMap watch;
  for (auto [pid, cookie, root] :
       {std::tuple<uint32_t, uint32_t, const char*>{10, 1, "codex"}, {2, 7, "codex"}, {2, 3, "aider\n"}, {11, 2, "codex"}}) {
    WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = cookie;
    e.ancestor_root = root;
    watch[WatchKey(pid, cookie)] = e;
  }
  const std::string doc = NetworkStateCompiler::Compile(merged, {}, WatchAppListSnapshot(watch), 7);
  EXPECT_EQ(
      R"({"version":7,"default_action":"log","rules":[{"id":"r\"1","action":"allow","no_event":false,)"
      R"("match_loopback":false,"enabled":false,"rule_id_hash":")" +
          RuleIdHashHex("r\"1") +
          R"(","source":"org","destinations":[)"
          R"({"kind":"cidr","value":"10.0.0.0/8","port_lo":80,"port_hi":81,"proto":"tcp"},)"
          R"({"kind":"cidr","value":"10.0.0.0/8","port_lo":80,"port_hi":90,"proto":"tcp"},)"
          R"({"kind":"host","value":"unresolved.example","port_lo":0,"port_hi":0,"proto":"udp"},)"
          R"({"kind":"ip","value":"10.0.0.1","port_lo":0,"port_hi":0,"proto":"any"},)"
          R"({"kind":"ip","value":"10.0.0.1","port_lo":0,"port_hi":0,"proto":"any"}]},)"
          R"({"id":"bare\u0001","action":"allow","no_event":false,"match_loopback":false,"enabled":true,)"
          R"("rule_id_hash":")" +
          RuleIdHashHex("bare\x01") +
          R"(","source":"local","destinations":[]}],"ipsets":{"unresolved.example":[]},)"
          R"("watchRoots":["aider\n","codex"],"watchAppList":[[2,3,0],[2,7,1],[10,1,1],[11,2,1]]})",
      doc);
  EXPECT_EQ("811c9dc5", RuleIdHashHex(""));
  EXPECT_EQ("e40c292c", RuleIdHashHex("a"));
}

// The network state's limit counts each rule at the growth factor of its
// stored form; the smallest destinations of every kind and form are the
// worst cases, and longer or escaped values only bring the ratio down.
TEST(NetworkStateCompiler, RulesCompileWithinTheirGrowthFactor) {
  namespace limits = orvane::protocol;
  struct Case {
    const char* what;
    Destination destination;
    bool distinct_hosts = false;  // each destination a host name of its own
  };
  const Case cases[] = {
      {"host", {Destination::kHost, "a", 0, 0, Destination::kAnyProto}},
      {"distinct hosts", {Destination::kHost, "a", 0, 0, Destination::kAnyProto}, true},
      {"host, one high port", {Destination::kHost, "a", 65535, 65535, Destination::kTcp}},
      {"host, port range", {Destination::kHost, "a", 1, 65535, Destination::kUdp}},
      {"escaped host", {Destination::kHost, "\x01", 0, 0, Destination::kAnyProto}},
      {"long escaped host", {Destination::kHost, std::string(255, '\x01'), 1, 1, Destination::kAnyProto}},
      {"ip", {Destination::kIp, "1", 0, 0, Destination::kAnyProto}},
      {"cidr", {Destination::kCidr, "1", 0, 0, Destination::kAnyProto}},
  };
  const std::string empty = NetworkStateCompiler::Compile(MergedNetworkRules{}, {}, {}, UINT64_MAX);
  double worst = 0;
  for (const Case& c : cases) {
    for (size_t count : {size_t{1}, size_t{1000}}) {
      MergedNetworkRules merged;
      for (size_t r = 0; r < 2; ++r) {
        NetworkRule rule = Rule(std::string(1, static_cast<char>('a' + r)));
        for (size_t d = 0; d < count; ++d) {
          rule.destinations.push_back(c.destination);
          if (c.distinct_hosts) rule.destinations.back().value = std::to_string(r * count + d);
        }
        merged.rules.push_back(rule);
      }
      const size_t stored = WriteNetworkRules(merged.rules).size() - 2;  // without the array's brackets
      const size_t compiled =
          NetworkStateCompiler::Compile(merged, {}, {}, UINT64_MAX).size() - empty.size();
      EXPECT_LE(compiled * 10, stored * limits::kCompiledRuleGrowthTenths)
          << c.what << " x" << count << ": " << compiled << " compiled from " << stored;
      worst = std::max(worst, static_cast<double>(compiled) / static_cast<double>(stored));
    }
  }
  // The factor is the measured worst case, not a guess far above it.
  EXPECT_GT(worst * 10, static_cast<double>(limits::kCompiledRuleGrowthTenths) - 1);
}

// A host keeps at most the address cap of a longer answer: the lowest, so a
// rotating answer keeps the same set. One address set per host name in the
// state, however many destinations name it.
TEST(NetworkStateCompiler, AddressesCappedPerHostAndWrittenOncePerName) {
  namespace limits = orvane::protocol;
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  for (int i = 30; i >= 10; --i) dns->answers["many.example"].push_back({"many.example", "10.0.0." + std::to_string(i), 2, 0});
  HostnameResolver resolver(dns, &clock);
  std::map<std::string, std::vector<Ip>> ipsets;
  resolver.OnIpSetChange([&](const std::string& h, const std::vector<Ip>& ips) { ipsets[h] = ips; });
  resolver.SetHosts({"many.example"});
  resolver.ResolveNow();
  ASSERT_EQ(ipsets["many.example"].size(), limits::kMaxAddressesPerHost);
  std::set<std::string> kept;
  for (const Ip& ip : ipsets["many.example"]) kept.insert(ip.address);
  EXPECT_EQ(*kept.begin(), "10.0.0.10");
  EXPECT_EQ(*kept.rbegin(), "10.0.0.25");

  MergedNetworkRules merged;
  for (const char* id : {"a", "b"}) {
    NetworkRule rule = Rule(id);
    rule.destinations = {{Destination::kHost, "many.example", 443, 443, Destination::kTcp},
                         {Destination::kHost, "many.example", 80, 80, Destination::kTcp}};
    merged.rules.push_back(rule);
  }
  const std::string doc = NetworkStateCompiler::Compile(merged, ipsets, {}, 1);
  size_t sets = 0;
  for (size_t at = doc.find("\"10.0.0.10\""); at != std::string::npos; at = doc.find("\"10.0.0.10\"", at + 1)) ++sets;
  EXPECT_EQ(sets, 1u) << doc;
}

}  // namespace
}  // namespace vantorell::applist
