#include "daemon/applist/network_state_publisher.h"

#include <gtest/gtest.h>

#include "eval_fixture.h"
#include <fstream>
#include <iterator>

#include "daemon/core/base/logger.h"
#include "shared/protocol/ctl_limits.h"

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
  EXPECT_NE(std::string::npos, sent[0].find(R"("watchAppList":[{"pid":300,"task_cookie":11,"ancestor_root":"claude-code"}])"));
  EXPECT_NE(std::string::npos, sent[0].find(R"("ipset":[])"));

  publisher.OnIpSetChange("localhost", {{"::1", 10}, {"127.0.0.1", 2}});
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(0u, sent[1].find(R"({"version":2,)"));
  EXPECT_NE(std::string::npos, sent[1].find(R"("rule_id_hash":"0b38503a")"));
  EXPECT_NE(std::string::npos, sent[1].find(R"("ipset":["127.0.0.1","::1"])"));

  auto org = std::make_shared<OrgNetworkPolicy>();
  org->default_action = "log";
  publisher.SetOrgPolicy(org);
  const std::string payload = publisher.BuildPayload();  // a reply: new version, not broadcast
  EXPECT_EQ(0u, payload.find(R"({"version":3,"default_action":"log",)"));
  EXPECT_EQ(2u, sent.size());
  EXPECT_EQ(ExtractHostsFromRules(publisher.Merge().rules), (std::set<std::string>{"localhost"}));
}

// A merge past the cap that got by both admissions is said in the log, and
// the state goes out with the rules as they are. A state longer than one
// stream line (resolved addresses piled up after admission) goes out
// without the addresses, so the relay can still read it.
TEST(NetworkStatePublisher, SaysWhenTheMergeIsOverTheCapAndKeepsTheStateWithinALine) {
  std::string rules;
  for (int i = 0; i < 41; ++i) {
    rules += std::string(i ? "," : "") + R"({"id":"l)" + std::to_string(i) +
             R"(","action":"deny","destinations":[{"host":"h.example","port":443,"proto":"tcp"}]})";
  }
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, R"({"version":1,"network_rules":[)" + rules + "]}");
  WatchAppList watch;
  NetworkStatePublisher publisher(store.get(), &watch);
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

  std::vector<Ip> addresses;
  for (int i = 0; i < 20000; ++i) addresses.push_back({"2001:db8::" + std::to_string(i), 10});
  publisher.StoreIpSet("h.example", addresses);
  const std::string log_path = dir.path() + "/daemon.log";
  LoggerConfig cfg;
  cfg.file_path = log_path;
  Logger::Instance().Configure(cfg);
  const std::string payload = publisher.BuildPayload();
  Logger::Instance().Shutdown();
  std::ifstream in(log_path);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("BuildNetworkStatePayloadLocked: BUG \u2014 merged network rules exceed cap post-admission "
                     "(org_count=60 total=101): merged network rules has 101 rules; cap 100"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("exceeds the 262144-byte stream line; sent without resolved addresses"), std::string::npos) << log;
  EXPECT_LE(payload.size(), orvane::protocol::kMaxStreamLineBytes);
  EXPECT_NE(payload.find(R"("id":"o59")"), std::string::npos);
  EXPECT_NE(payload.find(R"("ipset":[])"), std::string::npos);
}

}  // namespace
}  // namespace vantorell::applist
