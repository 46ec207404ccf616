// The compiled network state is a contract between the daemon (writer) and
// the network filter (reader): the golden payload the filter's tests decode
// must be exactly what the daemon's compiler writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "daemon/applist/network_state_compiler.h"

namespace vantorell::applist {

namespace {

const WatchAppListSnapshot& WatchedThree() {
  static const WatchAppListSnapshot snapshot = [] {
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
    return WatchAppListSnapshot(watch);
  }();
  return snapshot;
}

std::string Golden(const char* name) {
  std::ifstream in(std::string(GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  return golden.str();
}

}  // namespace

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
  const std::string doc = NetworkStateCompiler::Compile(merged, ipsets, {"claude", "MyAgent"}, WatchedThree(), 42);
  EXPECT_EQ(doc, Golden("compiled_state.json"));
}

// The state that stands in for rules too large to deliver: the reason and
// the sizes, the known tools' names as the daemon holds them, and the
// watched processes, which the filter blocks.
TEST(CompiledStateContract, DaemonWritesTheGoldenWithheldPayload) {
  const std::string doc = NetworkStateCompiler::CompileWithheld({"too_large", 10669476, 10669475},
                                                                {"claude", "MyAgent"}, &WatchedThree(), 43);
  EXPECT_EQ(doc, Golden("compiled_state_withheld.json"));
}

}  // namespace vantorell::applist
