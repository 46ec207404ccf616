// The largest policy the real daemon stores, read back whole by both of its
// clients: orvanectl and the application's client. Each row stores the
// largest legal input of a verb (found against the daemon's own measure),
// reads the verb's reply or stream line through both, then shows that one
// step more is refused with a reason and leaves the stored policy as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "platform/authorization/authorization.h"
#include "shared/protocol/policy_limits.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

namespace limits = orvane::protocol;

// The number after `key` in `text`, or -1.
long long NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + key.size());
}

std::string ProcessRule(int i, size_t argv) {
  return R"({"id":"p)" + std::to_string(100 + i) + R"(","app":"/)" + std::string(4095, 'a') + R"(","argv_pattern":")" +
         std::string(argv, 'g') + R"(","action":"deny","enabled":true})";
}

std::string FileRule(int i) {
  return R"({"id":"f)" + std::to_string(100 + i) + R"(","path":"/)" + std::string(4095, 'f') +
         R"(","operation":"any","action":"deny","enabled":true})";
}

std::string Policy(const std::string& process, const std::string& files, const std::string& network) {
  return R"({"version":0,"default_action":"log","process_rules":[)" + process + R"(],"file_rules":[)" + files +
         R"(],"network_rules":[)" + network + R"(],"agents":[]})";
}

class StoredBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTORELL_ROOT", daemon_.root().c_str(), 1);
    ASSERT_TRUE(daemon_.StartFixtureAuthority({"0:root-pw", std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.log();
    mac::AuthorityClient authority(daemon_.authority_socket());
    mac::ExternalForm form{};
    ASSERT_EQ(authority.ObtainRight(mac::kPolicyWriteRight, "menu-pw", &form), 0);
    auth_ref_ = mac::ExternalFormToBase64(form);
  }
  void TearDown() override { ::unsetenv("VANTORELL_ROOT"); }

  int Version() { return static_cast<int>(NumberAfter(daemon_.Request("{\"cmd\":\"get_local_policy\"}\n"), "\"version\":")); }
  std::string Set(const std::string& policy) {
    return daemon_.Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth_ref_ + R"(","expected_version":)" +
                           std::to_string(Version()) + R"(,"policy":)" + policy + "}\n");
  }
  std::string PolicyFile() { return testsupport::ReadFileText(daemon_.state() + "/applist_local_policy.json"); }

  // Steps `make(n)` from the estimate `from` to the largest n the daemon
  // stores, after which n + 1 is refused with `code`.
  int Largest(const std::function<std::string(int)>& make, int from, const std::string& code) {
    int n = from;
    // An estimate past the bound walks back first.
    for (int step = 0; step < 64 && Set(make(n)).find("\"ok\":true") == std::string::npos; ++step) --n;
    for (int step = 0;; ++n, ++step) {
      // The estimate lands a few steps short; many more mean no bound.
      if (step == 64) {
        ADD_FAILURE() << "nothing refused within 64 steps of " << from;
        break;
      }
      const std::string reply = Set(make(n + 1));
      if (reply.find("\"ok\":true") != std::string::npos) continue;
      EXPECT_NE(reply.find("\"code\":\"" + code + "\""), std::string::npos) << reply.substr(0, 300);
      break;
    }
    const std::string stored = Set(make(n));
    EXPECT_NE(stored.find("\"ok\":true"), std::string::npos) << n << " " << stored.substr(0, 300);
    return n;
  }

  // `verb` through orvanectl and through the application's client: both read
  // the whole reply.
  void ReadThroughBoth(const std::string& verb, const std::string& word, size_t at_least) {
    const testsupport::RunResult ctl = daemon_.Ctl({word});
    EXPECT_EQ(ctl.exit_code, 0) << verb << ": " << ctl.err.substr(0, 300);
    EXPECT_GE(ctl.out.size(), at_least) << verb;
    CtlClient client(CtlClient::defaultSocketPath());
    std::string reply;
    EXPECT_NO_THROW(reply = client.send(CtlRequest{verb, std::nullopt})) << verb;
    EXPECT_GE(reply.size(), at_least) << verb;
    EXPECT_EQ(reply.find("\"ok\":false"), std::string::npos) << verb;
  }

  testsupport::RealDaemon daemon_;
  std::string auth_ref_;
};

// The saved policy at its bound: get_local_policy and get_merged_policy
// replies are read whole; one byte more is refused and nothing changes.
TEST_F(StoredBounds, TheLargestSavedPolicyIsReadBackByBothClients) {
  // 100 process rules of about 6 KB and file rules of about 4 KB; the last
  // steps are bytes of two argument patterns.
  int file_rules = 70;
  auto make = [&file_rules](int extra) {
    std::string process, files;
    for (int i = 0; i < 100; ++i) {
      const int more = i == 0 ? std::min(extra, 2048) : i == 1 ? std::max(extra - 2048, 0) : 0;
      process += std::string(i ? "," : "") + ProcessRule(i, 2048 + static_cast<size_t>(more));
    }
    for (int i = 0; i < file_rules; ++i) files += std::string(i ? "," : "") + FileRule(i);
    return Policy(process, files, "");
  };
  // The saved file is the measured form: two sizes place the bound.
  ASSERT_NE(Set(make(0)).find("\"ok\":true"), std::string::npos);
  const long long base = static_cast<long long>(PolicyFile().size());
  file_rules = 71;
  ASSERT_NE(Set(make(0)).find("\"ok\":true"), std::string::npos);
  const long long per_rule = static_cast<long long>(PolicyFile().size()) - base;
  ASSERT_GT(per_rule, 4096);
  const long long room = static_cast<long long>(limits::kMaxSerializedPolicyBytes) - base;
  file_rules = 70 + static_cast<int>(room / per_rule);
  const int largest = Largest(make, static_cast<int>(room % per_rule) - 8, "E_POLICY_TOO_LARGE");

  const int version = Version();
  const std::string file = PolicyFile();
  EXPECT_GE(file.size(), limits::kMaxSerializedPolicyBytes - 64);
  ReadThroughBoth("get_local_policy", "get-local-policy", limits::kMaxSerializedPolicyBytes - 64);
  ReadThroughBoth("get_merged_policy", "get-merged-policy", limits::kMaxSerializedPolicyBytes - 64);
  CtlClient client(CtlClient::defaultSocketPath());
  const GetLocalPolicyResponse read = client.getLocalPolicy();
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.policy.processRules.size(), 100u);

  const std::string over = Set(make(largest + 1));
  EXPECT_NE(over.find("\"code\":\"E_POLICY_TOO_LARGE\""), std::string::npos) << over.substr(0, 300);
  EXPECT_EQ(Version(), version);
  EXPECT_EQ(PolicyFile(), file);
}

// The network rules at their share of the stream line: get_network_state
// and the subscription's line are read whole; one destination more is
// refused and nothing changes.
TEST_F(StoredBounds, TheLargestNetworkStateReachesBothClientsAndTheStream) {
  auto make = [](int destinations) {
    std::string rules;
    for (int r = 0; destinations > 0; ++r) {
      const int here = std::min<int>(destinations, static_cast<int>(limits::kMaxDestinationsPerRule));
      destinations -= here;
      std::string dests;
      for (int d = 0; d < here; ++d) dests += std::string(d ? "," : "") + R"({"ip":"1"})";
      rules += std::string(r ? "," : "") + R"({"id":"n)" + std::to_string(r) +
               R"(","action":"deny","enabled":true,"destinations":[)" + dests + "]}";
    }
    return Policy("", "", rules);
  };
  // The network state's size places the bound: two sizes, one destination
  // apart.
  auto state_size = [this] {
    return static_cast<long long>(daemon_.Request("{\"cmd\":\"get_network_state\"}\n").size());
  };
  ASSERT_NE(Set(make(1000)).find("\"ok\":true"), std::string::npos);
  const long long base = state_size();
  ASSERT_NE(Set(make(1001)).find("\"ok\":true"), std::string::npos);
  const long long per_destination = state_size() - base;
  ASSERT_GT(per_destination, 0);
  const int start =
      1000 + static_cast<int>((static_cast<long long>(limits::kMaxNetworkRulesStateBytes) - base) / per_destination) - 3;
  const int largest = Largest(make, start, "E_POLICY_TOO_LARGE");

  const int version = Version();
  const std::string file = PolicyFile();
  ReadThroughBoth("get_network_state", "get-network-state", limits::kMaxNetworkRulesStateBytes - 256);
  std::string line;
  CancellationToken cancel;
  CtlClient client(CtlClient::defaultSocketPath());
  EXPECT_NO_THROW(client.subscribeNetworkState(cancel, [] {},
                                               [&](std::string payload) {
                                                 line = std::move(payload);
                                                 cancel.cancel();
                                               }));
  EXPECT_GE(line.size(), limits::kMaxNetworkRulesStateBytes - 256);
  EXPECT_LE(line.size() + 1, limits::kMaxStreamLineBytes);

  const std::string over = Set(make(largest + 1));
  EXPECT_NE(over.find("bytes of the network state; the limit is"), std::string::npos) << over.substr(0, 300);
  EXPECT_EQ(Version(), version);
  EXPECT_EQ(PolicyFile(), file);
}

// A refusal of the largest request quotes its text cut short, whatever its
// bytes: both clients read it.
TEST_F(StoredBounds, ARefusalOfTheLargestRequestStaysShort) {
  const std::string id(limits::kMaxRequestBytes - 4096, '\xff');
  const std::string policy = Policy(R"({"id":")" + id + R"(","app":"/bin/a","action":"deny","enabled":true})", "", "");
  const std::string reply = Set(policy);
  EXPECT_NE(reply.find("\"code\":\"E_RULE_INVALID\""), std::string::npos) << reply.substr(0, 300);
  EXPECT_LT(reply.size(), 512u) << reply.substr(0, 300);

  const std::string path = daemon_.root() + "/big-policy.json";
  testsupport::WriteFileText(path, policy);
  const testsupport::RunResult ctl = daemon_.Ctl({"--auth-ref", auth_ref_, "set-local-policy", "--file", path});
  EXPECT_NE(ctl.exit_code, 0);
  EXPECT_NE((ctl.out + ctl.err).find("bytes)' id is not valid UTF-8"), std::string::npos)
      << (ctl.out + ctl.err).substr(0, 300);
  EXPECT_LT(ctl.out.size() + ctl.err.size(), 1024u);
}

// A policy file an older version wrote past the bound stays in force; the
// status says so and get_local_policy answers a clear error both clients
// read, instead of a reply neither can.
TEST(StoredBoundsOlderFile, LoadsWithAStatusInsteadOfBreakingEveryReader) {
  std::string process, files;
  for (int i = 0; i < 100; ++i) process += std::string(i ? "," : "") + ProcessRule(i, 4096);
  for (int i = 0; i < 60; ++i) files += std::string(i ? "," : "") + FileRule(i);
  testsupport::RealDaemon::Options options;
  options.local_policy = Policy(process, files, "");
  ASSERT_GT(options.local_policy.size(), limits::kMaxReplyBytes);
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  EXPECT_NE(daemon.Request("{\"cmd\":\"status\"}\n").find("\"local_policy_status\":\"too_large\""),
            std::string::npos);
  EXPECT_NE(daemon.log().find("local policy loaded but too large for clients to read"), std::string::npos)
      << daemon.log().substr(0, 2000);
  const testsupport::RunResult ctl = daemon.Ctl({"get-local-policy"});
  EXPECT_NE((ctl.out + ctl.err).find("the saved local policy is too large to read"), std::string::npos)
      << (ctl.out + ctl.err).substr(0, 300);
  // The application's own call: the refusal typed, never a record to take
  // for an empty policy.
  CtlClient client(daemon.ctl_socket());
  try {
    client.getLocalPolicy();
    ADD_FAILURE() << "a policy record came back";
  } catch (const CtlError& e) {
    ASSERT_TRUE(e.refusal().has_value()) << e.message();
    EXPECT_EQ(e.refusal()->code, "E_POLICY_TOO_LARGE");
    EXPECT_EQ(e.refusal()->version, 0);
    EXPECT_EQ(e.message().rfind("the saved local policy is too large to read (", 0), 0u) << e.message();
  }
  // Still in force, and the file kept.
  EXPECT_EQ(testsupport::ReadFileText(daemon.state() + "/applist_local_policy.json"), options.local_policy);
}

}  // namespace
}  // namespace vantorell::menu
