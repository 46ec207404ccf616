#include "daemon/applist/network_state_publisher.h"

#include <gtest/gtest.h>

#include "eval_fixture.h"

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

}  // namespace
}  // namespace vantorell::applist
