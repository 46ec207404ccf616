#include "daemon/applist/network_state_publisher.h"

#include <gtest/gtest.h>

#include "eval_fixture.h"
#include <fstream>
#include <iterator>

#include "daemon/core/base/logger.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {
namespace {

TEST(NetworkStatePublisher, RebuildsOnWatchAndAddressChanges) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, R"({"version":1,"network_rules":[{"id":"net-1","action":"deny",
      "destinations":[{"host":"localhost","port":443,"proto":"tcp"}]}]})");
  WatchAppList watch;
  NetworkStatePublisher publisher(store.get(), &watch);
  std::vector<std::string> sent;
  publisher.SetBroadcaster([&](const std::string& p) { sent.push_back(p); });
  SubscriptionHandle sub = watch.Subscribe([&](uint64_t) { publisher.Republish(); });

  WatchAppEntry e;
  e.pid = 300;
  e.task_cookie = 11;
  e.ancestor_root = "claude-code";
  watch.Add(e);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ('\n', sent[0].back());
  EXPECT_NE(std::string::npos, sent[0].find(R"("watchRoots":["claude-code"],"watchAppList":[[300,11,0]])"));
  EXPECT_NE(std::string::npos, sent[0].find(R"("ipsets":{"localhost":[]})"));

  publisher.StoreResolved({{"localhost", {{"::1", 10}, {"127.0.0.1", 2}}}}, {});
  publisher.Republish();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(0u, sent[1].find(R"({"version":2,)"));
  EXPECT_NE(std::string::npos, sent[1].find(R"("rule_id_hash":"0b38503a")"));
  EXPECT_NE(std::string::npos, sent[1].find(R"("ipsets":{"localhost":["127.0.0.1","::1"]})"));

  auto org = std::make_shared<OrgNetworkPolicy>();
  org->default_action = "log";
  publisher.SetOrgPolicy(org);
  const std::string payload = publisher.BuildPayload();  // a reply: new version, not broadcast
  EXPECT_EQ(0u, payload.find(R"({"version":3,"default_action":"log",)"));
  EXPECT_EQ(2u, sent.size());
  EXPECT_EQ(ExtractHostsFromRules(publisher.Merge().rules), (std::set<std::string>{"localhost"}));
}

// A merge past the cap that got by both admissions is said in the log, and
// the state goes out with the rules as they are. A state past its limit is
// never cut to fit (without its addresses every host rule would open), nor
// left out (the filter's last state would let a tool started since go
// free): the filter gets a state that withholds the rules, with the known
// tools' names and the watched processes, which it blocks. The log and the
// status say so, and the next state that fits goes out whole.
TEST(NetworkStatePublisher, StateOverItsLimitIsWithheldNeverCutNorLeftOut) {
  std::string rules;
  for (int i = 0; i < 41; ++i) {
    rules += std::string(i ? "," : "") + R"({"id":"l)" + std::to_string(i) +
             R"(","action":"deny","destinations":[{"host":"h.example","port":443,"proto":"tcp"}]})";
  }
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, R"({"version":1,"network_rules":[)" + rules + "]}");
  WatchAppList watch;
  WatchAppEntry agent;
  agent.pid = 300;
  agent.task_cookie = 11;
  agent.ancestor_root = "myagent";
  watch.Add(agent);
  NetworkStatePublisher publisher(store.get(), &watch);
  publisher.SetToolNames({"claude", "myagent"});
  std::vector<std::string> sent;
  publisher.SetBroadcaster([&](const std::string& p) { sent.push_back(p); });
  auto org = std::make_shared<OrgNetworkPolicy>();
  org->default_action = "deny";
  for (int i = 0; i < 60; ++i) {
    NetworkRule r;
    r.id = "o" + std::to_string(i);
    r.source = RuleSource::kOrg;
    r.destinations.push_back({Destination::kIp, "10.0.0.1", 0, 0, Destination::kAnyProto});
    org->rules.push_back(r);
  }
  publisher.SetOrgPolicy(org);

  // More addresses than the resolver ever keeps, stored directly: the one
  // way past the limit that the bounds leave (the test's stand-in for a
  // policy stored before a bound existed).
  std::vector<Ip> addresses;
  const size_t count = orvane::protocol::kMaxNetworkStateBytes / 16 + 1;
  for (size_t i = 0; i < count; ++i) addresses.push_back({"2001:db8::" + std::to_string(100000 + i), 10});
  publisher.StoreResolved({{"h.example", addresses}}, {});
  const std::string log_path = dir.path() + "/daemon.log";
  LoggerConfig cfg;
  cfg.file_path = log_path;
  Logger::Instance().Configure(cfg);
  const std::string payload = publisher.BuildPayload();
  publisher.Republish();
  Logger::Instance().Shutdown();
  std::ifstream in(log_path);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("BuildNetworkStatePayloadLocked: BUG \u2014 merged network rules exceed cap post-admission "
                     "(org_count=60 total=101): merged network rules has 101 rules; cap 100"),
            std::string::npos)
      << log;
  EXPECT_TRUE(publisher.state_too_large());
  const size_t full = publisher.too_large_bytes();
  EXPECT_GT(full, orvane::protocol::kMaxNetworkStateBytes);
  const std::string limit = std::to_string(orvane::protocol::kMaxNetworkStateBytes);
  EXPECT_EQ(payload, R"({"version":1,"default_action":"deny","withheld":{"reason":"too_large","bytes":)" + std::to_string(full) +
                         R"(,"limit":)" + limit +
                         R"(},"rules":[],"tools":["claude","myagent"],"watchRoots":["myagent"],)"
                         R"("watchAppList":[[300,11,0]]})"
                         "\n");
  ASSERT_EQ(sent.size(), 1u) << "the withheld state goes out like any other";
  EXPECT_EQ(sent[0].find(R"({"version":2,"default_action":"deny","withheld":)"), 0u);
  EXPECT_NE(log.find("network state: the rules in force compile to " + std::to_string(full) + " bytes, over the " +
                     limit + "-byte limit; the network filter gets a state that blocks every connection of the AI "
                             "tools (loopback aside) until they fit again"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("BUG \u2014 network state"), std::string::npos);

  publisher.StoreResolved({{"h.example", {{"192.0.2.7", 2}}}}, {});
  publisher.Republish();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(publisher.state_too_large());
  EXPECT_NE(sent[1].find(R"("id":"o59")"), std::string::npos);
  EXPECT_NE(sent[1].find(R"("ipsets":{"h.example":["192.0.2.7"]})"), std::string::npos);
  EXPECT_EQ(sent[1].find("withheld"), std::string::npos);
  // The rules carry the tools' names as the stand-in did.
  EXPECT_NE(sent[1].find(R"("tools":["claude","myagent"])"), std::string::npos) << sent[1].substr(0, 300);
}

}  // namespace
}  // namespace vantorell::applist
