// The compiled network state is a contract between the daemon (writer) and
// the network filter (reader): the golden payload the filter's tests decode
// must be exactly what the daemon's compiler writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "daemon/applist/network_state_compiler.h"

namespace vantorell::applist {

TEST(CompiledStateContract, DaemonWritesTheGoldenPayload) {
  MergedNetworkRules merged;
  merged.default_action = "log";
  NetworkRule org;
  org.id = "org-deny-paste";
  org.action = RuleAction::kDeny;
  org.source = RuleSource::kOrg;
  org.destinations = {{Destination::kHost, "paste.example.com", 443, 443, Destination::kTcp}};
  NetworkRule docs;
  docs.id = "local-allow-docs";
  docs.no_event = true;
  docs.destinations = {{Destination::kIp, "2001:db8::1", 8000, 8080, Destination::kUdp},
                       {Destination::kUnset, "", 0, 0, Destination::kAnyProto},
                       {Destination::kHost, "unresolved.example.org", 0, 0, Destination::kAnyProto},
                       {Destination::kCidr, "198.51.100.0/24", 0, 0, Destination::kAnyProto}};
  NetworkRule lan;
  lan.id = "local-deny-lan";
  lan.action = RuleAction::kDeny;
  lan.enabled = false;
  lan.match_loopback = true;
  merged.rules = {org, docs, lan};
  std::map<std::string, std::vector<Ip>> ipsets;
  ipsets["paste.example.com"] = {{"192.0.2.11", 2}, {"192.0.2.10", 2}};
  WatchAppMap watch;
  for (auto [pid, cookie, root] : {std::tuple<uint32_t, uint32_t, const char*>{4242, 7, "claude"},
                                   {2, 7, "codex"},
                                   {2, 3, "codex"}}) {
    WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = cookie;
    e.ancestor_root = root;
    watch[WatchKey(pid, cookie)] = e;
  }
  const std::string doc = NetworkStateCompiler::Compile(merged, ipsets, WatchAppListSnapshot(watch), 42);
  std::ifstream in(std::string(GOLDEN_DIR) + "/compiled_state.json", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(doc, golden.str());
}

}  // namespace vantorell::applist
