#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "daemon/applist/address_budget.h"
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

// Holds the lookups of the names `holds` picks (every name without it) until
// Release; answers with `answer` (nothing without it).
struct GateDns : IDnsResolver {
  std::vector<DnsAnswer> Resolve(const std::string& host) override {
    ++calls;
    if (!holds || holds(host)) {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return released; });
    }
    return answer ? answer(host) : std::vector<DnsAnswer>{};
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
  std::function<bool(const std::string&)> holds;
  std::function<std::vector<DnsAnswer>(const std::string&)> answer;
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
};

TEST(HostnameResolver, ResolvesRefreshesAndReportsChanges) {
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  HostnameResolver resolver(dns, &clock);
  std::vector<std::pair<std::string, size_t>> changes;
  resolver.OnChange([&](const auto& pass, const auto&) {
    for (const auto& [h, ips] : pass) changes.emplace_back(h, ips.size());
  });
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
  resolver.OnChange([&](const auto& pass, const auto&) { changes += static_cast<int>(pass.size()); });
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
  resolver.OnChange([&](const auto& pass, const auto&) { changes += static_cast<int>(pass.size()); });
  resolver.SetHosts({"gone.example"});
  EXPECT_TRUE(resolver.ResolveNow().empty());
  EXPECT_EQ(0, changes);
}

// A stop ends the pass at once though its lookups never return, and no later
// pass starts one.
TEST(HostnameResolver, StopLeavesHeldLookupsBehind) {
  auto dns = std::make_shared<GateDns>();
  FakeClock clock;
  HostnameResolver resolver(dns, &clock);
  std::set<std::string> hosts;
  for (int i = 0; i < 24; ++i) hosts.insert("h" + std::to_string(i) + ".test");
  resolver.SetHosts(hosts);
  auto pass = std::async(std::launch::async, [&] { return resolver.ResolveNow(); });
  ASSERT_TRUE(testsupport::PollUntil([&] { return dns->calls >= 8; }, std::chrono::seconds(10)));
  resolver.Stop();
  const bool ended = pass.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  dns->Release();  // lets the held threads go (and, were the pass still running, it end)
  ASSERT_TRUE(ended) << "the pass waited on its lookups";
  EXPECT_EQ(24u, pass.get().size());
  resolver.ResolveNow();
  EXPECT_LE(dns->calls, 24) << "a name was looked up twice";
}

// Lookups that never return, of names the rules then drop, give their places
// back at once: each new set of names is looked up though every earlier
// one's lookups still hold their threads, until the threads alive in all
// reach their bound; past it a new name waits for one to end.
TEST(HostnameResolver, DroppedNamesGiveTheirPlacesBackWithinTheThreadBound) {
  auto dns = std::make_shared<GateDns>();
  FakeClock clock;
  HostnameResolver resolver(dns, &clock);
  const auto names = [](size_t round) {
    std::set<std::string> hosts;
    for (size_t i = 0; i < HostnameResolver::kMaxLookupThreads; ++i) {
      hosts.insert("r" + std::to_string(round) + "-" + std::to_string(i) + ".test");
    }
    return hosts;
  };
  resolver.SetHosts(names(0));
  auto pass = std::async(std::launch::async, [&] { return resolver.ResolveNow(); });
  const size_t rounds = HostnameResolver::kMaxLookupThreadsAlive / HostnameResolver::kMaxLookupThreads;
  for (size_t round = 1; round <= rounds; ++round) {
    const int started = static_cast<int>(round * HostnameResolver::kMaxLookupThreads);
    EXPECT_TRUE(testsupport::PollUntil([&] { return dns->calls >= started; }, std::chrono::seconds(20)))
        << "round " << round << ": " << dns->calls << " lookups";
    resolver.SetHosts(names(round));
  }
  // Every thread the bound allows is held: the last names wait.
  const int bound = static_cast<int>(HostnameResolver::kMaxLookupThreadsAlive);
  EXPECT_FALSE(testsupport::PollUntil([&] { return dns->calls > bound; }, std::chrono::seconds(1)))
      << dns->calls << " lookups";
  dns->Release();
  EXPECT_EQ(pass.get().size(), HostnameResolver::kMaxLookupThreads);
  EXPECT_EQ(dns->calls, bound + static_cast<int>(HostnameResolver::kMaxLookupThreads));
}

// Each answer is taken as soon as it is in, though another name's lookup is
// held, and the address budget is shared again as the next one comes in:
// two names that each answer with the whole budget end with half each.
TEST(HostnameResolver, EachAnswerIsTakenAtOnceAndTheBudgetSharedAgainAsOthersComeIn) {
  const size_t budget = orvane::protocol::kMaxResolvedAddresses;
  auto dns = std::make_shared<GateDns>();
  dns->holds = [](const std::string& host) { return host == "late.example"; };
  dns->answer = [](const std::string& host) {
    std::vector<DnsAnswer> out;
    const std::string second = host == "late.example" ? "2" : "1";
    for (size_t i = 0; i < orvane::protocol::kMaxResolvedAddresses; ++i) {
      out.push_back({host, "10." + second + "." + std::to_string(i / 256) + "." + std::to_string(i % 256), 2, 0});
    }
    return out;
  };
  FakeClock clock;
  HostnameResolver resolver(dns, &clock);
  std::mutex seen_mutex;
  std::map<std::string, size_t> carried;  // as the change callback last said
  HostnameResolver::AddressCut last_cut;
  resolver.OnChange([&](const auto& pass, const auto& cut) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    for (const auto& [host, ips] : pass) carried[host] = ips.size();
    last_cut = cut;
  });
  resolver.SetHosts({"early.example", "late.example"});
  auto pass = std::async(std::launch::async, [&] { return resolver.ResolveNow(); });
  const bool early_in = testsupport::PollUntil(
      [&] {
        std::lock_guard<std::mutex> lock(seen_mutex);
        return carried["early.example"] == budget;
      },
      std::chrono::seconds(10));
  {
    std::lock_guard<std::mutex> lock(seen_mutex);
    EXPECT_EQ(last_cut, HostnameResolver::AddressCut{});
  }
  EXPECT_EQ(resolver.Unresolved(), std::vector<std::string>{"late.example"});
  dns->Release();
  ASSERT_TRUE(early_in) << "the answer waited on the held lookup";
  const auto lists = pass.get();
  EXPECT_EQ(lists.at("early.example").size(), budget / 2);
  EXPECT_EQ(lists.at("late.example").size(), budget / 2);
  const HostnameResolver::AddressCut fair{budget, {"early.example", "late.example"}, {budget / 2, budget / 2}};
  EXPECT_EQ(resolver.Cut(), fair);
  std::lock_guard<std::mutex> lock(seen_mutex);
  EXPECT_EQ(carried, (std::map<std::string, size_t>{{"early.example", budget / 2}, {"late.example", budget / 2}}));
  EXPECT_EQ(last_cut, fair);
}

// An address that leaves a name's answer stays in its set for the lifetime
// the answer that carried it gives (its TTL clamped as refreshes are; the
// longest when it gave none), then leaves; one that comes back before that
// is the answer's again and stays.
TEST(HostnameResolver, ReplacedAddressesStayForTheirLifetime) {
  struct Row {
    const char* what;
    int32_t ttl;           // of the answer that carried the replaced address
    int64_t lifetime;      // seconds it is kept after the rotation
    bool comes_back = false;
  };
  const Row rows[] = {
      {"no TTL given", 0, 600},
      {"a short TTL", 30, 60},
      {"a TTL within the clamp", 300, 300},
      {"a long TTL", 3600, 600},
      {"an address that comes back", 0, 600, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeClock clock;
    auto dns = std::make_shared<FakeDns>();
    HostnameResolver resolver(dns, &clock);
    std::vector<std::vector<Ip>> changes;
    resolver.OnChange([&](const auto& pass, const auto&) {
      for (const auto& [h, ips] : pass) changes.push_back(ips);
    });
    dns->answers["r.example"] = {{"r.example", "192.0.2.1", 2, row.ttl}};
    resolver.SetHosts({"r.example"});
    resolver.ResolveNow();
    clock.now += 600 * kSec;
    dns->answers["r.example"] = {{"r.example", "192.0.2.2", 2, 0}};
    EXPECT_EQ(resolver.ResolveNow()["r.example"], (std::vector<Ip>{{"192.0.2.2", 2}, {"192.0.2.1", 2}}));
    if (row.comes_back) {
      clock.now += 60 * kSec;
      dns->answers["r.example"] = {{"r.example", "192.0.2.1", 2, 0}};
      resolver.ResolveNow();  // 192.0.2.2 is the replaced one now, from here
      clock.now += (row.lifetime - 60) * kSec;
      EXPECT_EQ(resolver.ResolveNow()["r.example"], (std::vector<Ip>{{"192.0.2.1", 2}, {"192.0.2.2", 2}}));
      clock.now += 60 * kSec;
      EXPECT_EQ(resolver.ResolveNow()["r.example"], (std::vector<Ip>{{"192.0.2.1", 2}}));
      continue;
    }
    clock.now += row.lifetime * kSec - 1;
    EXPECT_EQ(resolver.ResolveNow()["r.example"].size(), 2u) << "left before its lifetime";
    clock.now += 1;
    EXPECT_EQ(resolver.ResolveNow()["r.example"], (std::vector<Ip>{{"192.0.2.2", 2}}));
    EXPECT_EQ(changes.back(), (std::vector<Ip>{{"192.0.2.2", 2}})) << "its leaving is reported";
  }
}

// Replaced addresses share the address budget with the answers: a name whose
// answer rotated wholly at the budget carries twice as many, and is cut.
TEST(HostnameResolver, ReplacedAddressesCountAgainstTheBudget) {
  const size_t budget = orvane::protocol::kMaxResolvedAddresses;
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  HostnameResolver resolver(dns, &clock);
  auto answer = [](int second_octet) {
    std::vector<DnsAnswer> out;
    for (size_t i = 0; i < orvane::protocol::kMaxResolvedAddresses; ++i) {
      out.push_back({"w.example",
                     "10." + std::to_string(second_octet) + "." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                     2, 0});
    }
    return out;
  };
  dns->answers["w.example"] = answer(1);
  resolver.SetHosts({"w.example"});
  EXPECT_EQ(resolver.ResolveNow()["w.example"].size(), budget);
  EXPECT_EQ(resolver.Cut(), HostnameResolver::AddressCut{});
  clock.now += 60 * kSec;
  dns->answers["w.example"] = answer(2);
  EXPECT_EQ(resolver.ResolveNow()["w.example"].size(), budget);
  EXPECT_EQ(resolver.Cut(), (HostnameResolver::AddressCut{budget, {"w.example"}, {budget}}));
}

// Addresses kept from an earlier run stand for a host until it answers: a
// lookup that fails keeps them, one that answers carries those it leaves out
// for the longest lifetime (their TTL is not known). A host with none of
// them and no answer is unresolved until it answers.
TEST(HostnameResolver, RestoredAddressesStandUntilAnswered) {
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  HostnameResolver resolver(dns, &clock);
  resolver.SetHosts({"kept.example", "never.example"});
  EXPECT_EQ(resolver.Unresolved(), (std::vector<std::string>{"kept.example", "never.example"}));
  const std::map<std::string, std::vector<Ip>> kept = {{"kept.example", {{"192.0.2.7", 2}, {"2001:db8::7", 10}}},
                                                       {"gone.example", {{"192.0.2.99", 2}}}};
  auto lists = resolver.Restore(kept);
  EXPECT_EQ(lists["kept.example"], kept.at("kept.example"));
  EXPECT_TRUE(lists["never.example"].empty());
  EXPECT_EQ(lists.count("gone.example"), 0u) << "a name the rules no longer hold is not watched";
  EXPECT_EQ(resolver.Unresolved(), (std::vector<std::string>{"never.example"}));

  EXPECT_EQ(resolver.ResolveNow()["kept.example"].size(), 2u) << "a failed lookup keeps them";
  EXPECT_EQ(dns->calls["kept.example"], 1) << "kept addresses do not make a name look resolved";
  clock.now += 60 * kSec;
  dns->answers["kept.example"] = {{"kept.example", "192.0.2.8", 2, 30}};
  dns->answers["never.example"] = {{"never.example", "198.51.100.1", 2, 0}};
  EXPECT_EQ(resolver.ResolveNow()["kept.example"].size(), 3u);
  EXPECT_TRUE(resolver.Unresolved().empty());
  clock.now += 600 * kSec - 1;
  EXPECT_EQ(resolver.ResolveNow()["kept.example"].size(), 3u);
  clock.now += 1;
  EXPECT_EQ(resolver.ResolveNow()["kept.example"], (std::vector<Ip>{{"192.0.2.8", 2}}));
}

// What an earlier run left out of a name's set counts as cut until the name
// answers again, a failed lookup included: the kept set is not all it has.
// An answer soon after the start does not end it: what was left out may
// have left the answer and still sit in a tool's cache for its lifetime.
TEST(HostnameResolver, WhatAnEarlierRunLeftOutStaysCutUntilAnswered) {
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  HostnameResolver resolver(dns, &clock);
  resolver.SetHosts({"wide.example"});
  resolver.Restore({{"wide.example", {{"192.0.2.7", 2}}}}, {{"wide.example", 5}});
  const HostnameResolver::AddressCut cut{5, {"wide.example"}, {5}};
  EXPECT_EQ(resolver.Cut(), cut);
  EXPECT_EQ(resolver.ResolveNow()["wide.example"].size(), 1u);
  EXPECT_EQ(resolver.Cut(), cut) << "a failed lookup knows no more";
  clock.now += 60 * kSec;
  dns->answers["wide.example"] = {{"wide.example", "192.0.2.8", 2, 0}};
  resolver.ResolveNow();
  EXPECT_EQ(resolver.Cut().lost, std::vector<size_t>{5}) << "within the lifetime of what was left out";
  clock.now += 540 * kSec;
  resolver.ResolveNow();
  EXPECT_EQ(resolver.Cut(), HostnameResolver::AddressCut{});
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
  EXPECT_EQ(R"({"version":1,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})",
            NetworkStateCompiler::Compile(MergedNetworkRules{}, {}, {}, empty, 1));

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
  resolver.OnChange([&](const auto& pass, const auto&) {
    for (const auto& [h, ips] : pass) ipsets[h] = ips;
  });
  resolver.SetHosts(ExtractHostsFromRules(merged.rules));
  resolver.ResolveNow();

  EXPECT_EQ(R"({"version":2,"rules":[{"id":"net-1","action":"deny","no_event":false,"match_loopback":false,)"
            R"("enabled":true,"rule_id_hash":"0b38503a","source":"local","destinations":[{"kind":"host",)"
            R"("value":"localhost","port_lo":443,"port_hi":443,"proto":"tcp"}]}],)"
            R"("ipsets":{"localhost":["127.0.0.1","::1"]},"tools":["claude"],"watchRoots":[],"watchAppList":[]})",
            NetworkStateCompiler::Compile(merged, ipsets, {"claude"}, empty, 2));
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
  const std::string doc = NetworkStateCompiler::Compile(merged, {}, {"codex", "aider\n"}, WatchAppListSnapshot(watch), 7);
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
          R"("tools":["codex","aider\n"],"watchRoots":["aider\n","codex"],"watchAppList":[[2,3,0],[2,7,1],[10,1,1],[11,2,1]]})",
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
  const std::string empty = NetworkStateCompiler::Compile(MergedNetworkRules{}, {}, {}, {}, UINT64_MAX);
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
          NetworkStateCompiler::Compile(merged, {}, {}, {}, UINT64_MAX).size() - empty.size();
      EXPECT_LE(compiled * 10, stored * limits::kCompiledRuleGrowthTenths)
          << c.what << " x" << count << ": " << compiled << " compiled from " << stored;
      worst = std::max(worst, static_cast<double>(compiled) / static_cast<double>(stored));
    }
  }
  // The factor is the measured worst case, not a guess far above it.
  EXPECT_GT(worst * 10, static_cast<double>(limits::kCompiledRuleGrowthTenths) - 1);
}

// A host keeps every distinct address it resolved to, however many, in the
// order of its answer: a repeat is one address, a text no address can be is
// none, and an answer that only rotates is no change. One address set per
// host name in the state, however many destinations name it.
TEST(NetworkStateCompiler, EveryDistinctAddressKeptAndWrittenOncePerName) {
  auto v4 = [](const std::string& host, int first, int count) {
    std::vector<DnsAnswer> out;
    for (int i = 0; i < count; ++i) out.push_back({host, "10.79.0." + std::to_string(first + i), AF_INET, 0});
    return out;
  };
  struct Case {
    const char* host;
    std::vector<DnsAnswer> answer;
    std::vector<std::string> kept;  // in answer order
  } cases[] = {
      {"repeats.example",
       {{"repeats.example", "10.79.0.1", AF_INET, 0},
        {"repeats.example", "10.79.0.1", AF_INET, 0},
        {"repeats.example", "10.79.0.2", AF_INET, 0},
        {"repeats.example", "10.79.0.3", AF_INET, 0}},
       {"10.79.0.1", "10.79.0.2", "10.79.0.3"}},
      {"twenty.example", v4("twenty.example", 10, 20), {}},
      {"dual.example",
       {{"dual.example", "fd00:79::2", AF_INET6, 0},
        {"dual.example", "10.79.0.9", AF_INET, 0},
        {"dual.example", "fd00:79::1", AF_INET6, 0},
        {"dual.example", std::string(46, '1'), AF_INET6, 0}},
       {"fd00:79::2", "10.79.0.9", "fd00:79::1"}},
  };
  for (auto& c : cases) {
    if (c.kept.empty()) {
      for (const auto& a : c.answer) c.kept.push_back(a.address);
    }
  }
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  std::set<std::string> hosts;
  for (const auto& c : cases) {
    dns->answers[c.host] = c.answer;
    hosts.insert(c.host);
  }
  HostnameResolver resolver(dns, &clock);
  std::map<std::string, std::vector<Ip>> ipsets;
  int changes = 0;
  resolver.OnChange([&](const auto& pass, const auto&) {
    for (const auto& [h, ips] : pass) {
      ipsets[h] = ips;
      ++changes;
    }
  });
  resolver.SetHosts(hosts);
  resolver.ResolveNow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<std::string> kept;
    for (const Ip& ip : ipsets[c.host]) kept.push_back(ip.address);
    EXPECT_EQ(kept, c.kept);
  }
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(resolver.Cut(), HostnameResolver::AddressCut{});

  std::rotate(dns->answers["twenty.example"].begin(), dns->answers["twenty.example"].begin() + 7,
              dns->answers["twenty.example"].end());
  clock.now += 600 * kSec;
  resolver.ResolveNow();
  EXPECT_EQ(changes, 3) << "a rotated answer is the same set";

  MergedNetworkRules merged;
  for (const char* id : {"a", "b"}) {
    NetworkRule rule = Rule(id);
    rule.destinations = {{Destination::kHost, "repeats.example", 443, 443, Destination::kTcp},
                         {Destination::kHost, "repeats.example", 80, 80, Destination::kTcp}};
    merged.rules.push_back(rule);
  }
  const std::string doc = NetworkStateCompiler::Compile(merged, ipsets, {}, {}, 1);
  EXPECT_NE(doc.find(R"("ipsets":{"repeats.example":["10.79.0.1","10.79.0.2","10.79.0.3"]})"), std::string::npos)
      << doc;
}

// Shares of a budget: all while the sum fits; past it, equal shares, what
// small claims leave over going to the larger ones, the remainder one each in
// order; never more than a claim, always the whole budget.
TEST(AddressBudget, FairShares) {
  struct Case {
    std::vector<size_t> wanted;
    size_t budget;
    std::vector<size_t> shares;
  } cases[] = {
      {{}, 10, {}},
      {{3, 4}, 7, {3, 4}},
      {{3, 5}, 7, {3, 4}},
      {{10, 10}, 7, {4, 3}},
      {{10, 1, 10}, 8, {4, 1, 3}},
      {{2, 100, 5, 100}, 50, {2, 22, 5, 21}},
      {{5, 5, 5}, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FairShares(c.wanted, c.budget), c.shares) << ::testing::PrintToString(c.wanted) << " in " << c.budget;
  }
}

// Past the state's address budget the names share it: a name under its share
// keeps every address, IPv4 and IPv6 share a name's part alike (a family
// with fewer keeps all of its own), each keeps its lowest texts whatever the
// answer's order, and Cut() names what was left out until it fits again.
TEST(HostnameResolver, PastTheAddressBudgetNamesShareItFairly) {
  namespace limits = orvane::protocol;
  auto answer = [](const std::string& host, size_t v4, size_t v6) {
    std::vector<DnsAnswer> out;
    for (size_t i = 0; i < v6; ++i) {
      char text[40];
      std::snprintf(text, sizeof(text), "fd00:80::%zx:%zx", i >> 16, i & 0xffff);
      out.push_back({host, text, AF_INET6, 0});
    }
    for (size_t i = 0; i < v4; ++i) {
      out.push_back(
          {host, "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255),
           AF_INET, 0});
    }
    std::reverse(out.begin(), out.end());
    return out;
  };
  auto families = [](const std::vector<Ip>& ips) {
    std::pair<size_t, size_t> n{0, 0};
    for (const Ip& ip : ips) (ip.family == AF_INET ? n.first : n.second)++;
    return n;
  };
  FakeClock clock;
  auto dns = std::make_shared<FakeDns>();
  dns->answers["a-small.example"] = answer("a-small.example", 2, 1);
  dns->answers["wide.example"] = answer("wide.example", 40000, 40000);
  dns->answers["v4-heavy.example"] = answer("v4-heavy.example", 40000, 1000);
  HostnameResolver resolver(dns, &clock);
  std::map<std::string, std::vector<Ip>> ipsets;
  resolver.OnChange([&](const auto& pass, const auto&) {
    for (const auto& [h, ips] : pass) ipsets[h] = ips;
  });
  resolver.SetHosts({"a-small.example", "wide.example", "v4-heavy.example"});
  resolver.ResolveNow();

  // 65,536 less the small name's 3, shared by the other two (the odd one to
  // the first by name), and each of those shared by its families.
  EXPECT_EQ(ipsets["a-small.example"].size(), 3u);
  EXPECT_EQ(families(ipsets["v4-heavy.example"]), (std::pair<size_t, size_t>{31767, 1000}));
  EXPECT_EQ(families(ipsets["wide.example"]), (std::pair<size_t, size_t>{16383, 16383}));
  std::set<std::string> wide;
  for (const Ip& ip : ipsets["wide.example"]) wide.insert(ip.address);
  EXPECT_TRUE(wide.count("10.0.0.0") && wide.count("fd00:80::0:0"));
  size_t total = 0;
  for (const auto& [host, ips] : ipsets) total += ips.size();
  EXPECT_EQ(total, limits::kMaxResolvedAddresses);
  EXPECT_EQ(resolver.Cut(), (HostnameResolver::AddressCut{80000 + 41000 + 3 - limits::kMaxResolvedAddresses,
                                                          {"v4-heavy.example", "wide.example"},
                                                          {41000 - 32767, 80000 - 32766}}));

  // A rotated answer keeps the same set.
  auto& rotating = dns->answers["wide.example"];
  std::rotate(rotating.begin(), rotating.begin() + 12345, rotating.end());
  const auto before = ipsets;
  clock.now += 600 * kSec;
  resolver.ResolveNow();
  EXPECT_EQ(ipsets, before);

  // Once the names fit again, every address is carried and nothing is cut.
  resolver.SetHosts({"a-small.example", "wide.example"});
  resolver.ResolveNow();
  EXPECT_EQ(ipsets["wide.example"].size(), 65533u);
  EXPECT_EQ(resolver.Cut(),
            (HostnameResolver::AddressCut{80000 + 3 - limits::kMaxResolvedAddresses, {"wide.example"},
                                          {80000 + 3 - limits::kMaxResolvedAddresses}}));
  // At the budget every address is carried; one past it, one is left out,
  // of the family that has more.
  resolver.SetHosts({"wide.example"});
  struct Step {
    size_t v4, v6;
    std::pair<size_t, size_t> carried;
    HostnameResolver::AddressCut cut;
  } steps[] = {
      {32768, 32768, {32768, 32768}, {}},
      {32768, 32769, {32768, 32768}, {1, {"wide.example"}, {1}}},
      {30000, 30000, {30000, 30000}, {}},
  };
  for (const Step& step : steps) {
    dns->answers["wide.example"] = answer("wide.example", step.v4, step.v6);
    clock.now += 600 * kSec;
    resolver.ResolveNow();
    clock.now += 600 * kSec;  // the addresses the answer left out have had their lifetime
    resolver.ResolveNow();
    EXPECT_EQ(families(ipsets["wide.example"]), step.carried) << step.v4 << "+" << step.v6;
    EXPECT_EQ(resolver.Cut(), step.cut) << step.v4 << "+" << step.v6;
  }
}

}  // namespace
}  // namespace vantorell::applist
