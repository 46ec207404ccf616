// The largest policy the real daemon stores, read back whole by both of its
// clients: orvanectl and the application's client. Each row stores the
// largest legal input of a verb (found against the daemon's own measure),
// reads the verb's reply or stream line through both, then shows that one
// step more is refused with a reason and leaves the stored policy as it was.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "platform/authorization/authorization.h"
#include "shared/protocol/network_state_limits.h"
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

// A built-in rule as an earlier release shipped it: the store writes it with
// its upgraded path, one byte longer.
std::string ShippedRule(int i) {
  return R"({"id":"tpl-deny-ssh-)" + std::to_string(i + 1) +
         R"(","path":"/Users/*/.ssh/*","operation":"any","action":"deny","no_event":false,"enabled":true})";
}

std::string Policy(const std::string& process, const std::string& files, const std::string& network) {
  return R"({"version":0,"default_action":"log","process_rules":[)" + process + R"(],"file_rules":[)" + files +
         R"(],"network_rules":[)" + network + R"(],"agents":[]})";
}

// Deny rules of 100 host names each, `names` in all.
std::string HostNameRules(int names) {
  std::string rules;
  for (int i = 0; i < names; ++i) {
    if (i % 100 == 0) rules += std::string(i ? "]}," : "") + R"({"id":"n)" + std::to_string(i / 100) +
                               R"(","action":"deny","enabled":true,"destinations":[)";
    rules += std::string(i % 100 ? "," : "") + R"({"host":"h)" + std::to_string(i) + R"(.example.invalid"})";
  }
  return names ? rules + "]}" : rules;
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
// replies are read whole; one byte more is refused and nothing changes. The
// bound holds for what is written (built-in rules upgraded, the version
// grown): the application saves what it read back unchanged, and after a
// restart the file loads as it was saved.
TEST_F(StoredBounds, TheLargestSavedPolicyIsReadBackByBothClients) {
  // 100 process rules of about 6 KB, file rules of about 4 KB and ten
  // built-in rules in their shipped form; the last steps are bytes of two
  // argument patterns.
  int file_rules = 70;
  auto make = [&file_rules](int extra) {
    std::string process, files;
    for (int i = 0; i < 100; ++i) {
      const int more = i == 0 ? std::min(extra, 2048) : i == 1 ? std::max(extra - 2048, 0) : 0;
      process += std::string(i ? "," : "") + ProcessRule(i, 2048 + static_cast<size_t>(more));
    }
    for (int i = 0; i < 10; ++i) files += ShippedRule(i) + ",";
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

  // What the application read, saved again as it is, whatever the version
  // has grown to; then a restart loads the file with nothing to flag.
  for (int again = 0; again < 10; ++again) {
    const SetLocalPolicyResponse saved = client.setLocalPolicy(read.policy, Version(), true, auth_ref_);
    ASSERT_TRUE(saved.ok) << again << ": " << saved.error.value_or("");
  }
  ASSERT_EQ(daemon_.Stop(), 0);
  ASSERT_TRUE(daemon_.Start()) << daemon_.log();
  const std::string status = daemon_.Request("{\"cmd\":\"status\"}\n");
  EXPECT_NE(status.find("\"local_policy_status\":\"ok\""), std::string::npos) << status;
  ReadThroughBoth("get_local_policy", "get-local-policy", limits::kMaxSerializedPolicyBytes - 64);
}

// The network rules of the largest local policy, in the destinations that
// cost the compiled state most: get_network_state is read whole by the
// control tool and the subscription's line arrives whole, far larger than a
// reply or the socket's buffer; one destination more is refused by the
// policy's own bound and nothing changes.
TEST_F(StoredBounds, TheLargestNetworkStateReachesTheToolAndTheStream) {
  auto make = [](int destinations) {
    std::string rules;
    const int per_rule = destinations / 100 + 1;
    for (int r = 0; destinations > 0; ++r) {
      const int here = std::min(destinations, per_rule);
      destinations -= here;
      std::string dests;
      for (int d = 0; d < here; ++d) dests += std::string(d ? "," : "") + R"({"ip":"::"})";
      rules += std::string(r ? "," : "") + R"({"id":"n)" + std::to_string(r) +
               R"(","action":"deny","enabled":true,"destinations":[)" + dests + "]}";
    }
    return Policy("", "", rules);
  };
  // The saved file's size places the bound: two sizes, one destination apart.
  ASSERT_NE(Set(make(1000)).find("\"ok\":true"), std::string::npos);
  const long long base = static_cast<long long>(PolicyFile().size());
  ASSERT_NE(Set(make(1001)).find("\"ok\":true"), std::string::npos);
  const long long per_destination = static_cast<long long>(PolicyFile().size()) - base;
  ASSERT_GT(per_destination, 0);
  const int start =
      1000 + static_cast<int>((static_cast<long long>(limits::kMaxSerializedPolicyBytes) - base) / per_destination) - 3;
  const int largest = Largest(make, start, "E_POLICY_TOO_LARGE");

  const int version = Version();
  const std::string file = PolicyFile();
  const testsupport::RunResult ctl = daemon_.Ctl({"get-network-state"});
  EXPECT_EQ(ctl.exit_code, 0) << ctl.err.substr(0, 300);
  EXPECT_GT(ctl.out.size(), limits::kMaxReplyBytes);
  EXPECT_LE(ctl.out.size(), limits::kMaxNetworkStateBytes);
  EXPECT_NE(ctl.out.find(R"("id":"n99")"), std::string::npos);

  testsupport::LineClient stream(daemon_.ctl_socket());
  EXPECT_EQ(stream.Ask(R"({"cmd":"subscribe_network_state"})"), R"({"ok":true,"streaming":true})");
  const std::string line = stream.ReadLine();
  EXPECT_GT(line.size(), limits::kMaxReplyBytes);
  EXPECT_EQ(line.front(), '{');
  EXPECT_EQ(line.back(), '}') << "the line arrived whole";

  const std::string over = Set(make(largest + 1));
  EXPECT_NE(over.find("bytes once saved; the limit is"), std::string::npos) << over.substr(0, 300);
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

// A policy file an older version wrote past a bound stays in force. The
// status names the bound before anything is refused for it; a reply that
// would carry it past what the clients read answers a clear error instead;
// an unrelated save from the application is refused naming the stored rule,
// and a save without it repairs the file.
class StoredBoundsOlderFile : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("VANTORELL_ROOT"); }

  void Start(const std::string& policy) {
    testsupport::RealDaemon::Options options;
    options.local_policy = policy;
    daemon_ = std::make_unique<testsupport::RealDaemon>(options);
    ::setenv("VANTORELL_ROOT", daemon_->root().c_str(), 1);
    ASSERT_TRUE(daemon_->StartFixtureAuthority({"0:root-pw", std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    mac::AuthorityClient authority(daemon_->authority_socket());
    mac::ExternalForm form{};
    ASSERT_EQ(authority.ObtainRight(mac::kPolicyWriteRight, "menu-pw", &form), 0);
    auth_ref_ = mac::ExternalFormToBase64(form);
  }
  // The status as the control tool prints it, parsed.
  rapidjson::Document Status() {
    rapidjson::Document doc;
    const testsupport::RunResult ctl = daemon_->Ctl({"status"});
    doc.Parse(ctl.out.c_str());
    return doc;
  }
  std::string PolicyFile() { return testsupport::ReadFileText(daemon_->state() + "/applist_local_policy.json"); }

  std::unique_ptr<testsupport::RealDaemon> daemon_;
  std::string auth_ref_;
};

TEST_F(StoredBoundsOlderFile, LoadsInForceWithAStatusThatNamesTheBound) {
  std::string big_process, big_files, readable_process, readable_files;
  for (int i = 0; i < 100; ++i) big_process += std::string(i ? "," : "") + ProcessRule(i, 4096);
  for (int i = 0; i < 60; ++i) big_files += std::string(i ? "," : "") + FileRule(i);
  // Every text within its bound, the whole past the saved size by a few
  // kilobytes: far from what a reply carries.
  for (int i = 0; i < 100; ++i) readable_process += std::string(i ? "," : "") + ProcessRule(i, 4000);
  for (int i = 0; i < 40; ++i) readable_files += std::string(i ? "," : "") + FileRule(i);
  const std::string file_rule = R"({"id":"f","path":"/secret/*","operation":"any","action":"deny","enabled":true})";
  struct Case {
    std::string what;
    std::string policy;
    std::string status;
    std::string bound;  // the start of local_policy_bound
    bool readable;      // get_local_policy fits a reply
    size_t rules = 1;
    std::string code = "E_RULE_INVALID";  // of a save that keeps it
    std::string already = "; the saved policy already has it: change or remove that rule, then save";
  } cases[] = {
      {"a 300-byte id",
       Policy(R"({"id":")" + std::string(300, 'i') + R"(","app":"/bin/a","action":"deny","enabled":true})", "", ""),
       "over_bound", "process_rule '" + std::string(64, 'i') + "\u2026 (300 bytes)' id is 300 bytes; the limit is 256",
       true},
      {"a 1 KB label",
       Policy("",
              R"({"id":"f","path":"/secret/*","operation":"any","action":"deny","enabled":true,)"
              R"("vendor_group":"g","vendor_group_label":")" +
                  std::string(1024, 'l') + R"("})",
              ""),
       "over_bound", "file_rule 'f' vendor_group_label is 1024 bytes; the limit is 256", true},
      {"a path over 4096 bytes",
       Policy("", R"({"id":"f","path":"/)" + std::string(4096, 'p') + R"(","operation":"any","action":"deny"})", ""),
       "over_bound", "file_rule 'f' path is 4097 bytes; the limit is 4096", true},
      {"more host names than the compiled network state carries", Policy("", file_rule, HostNameRules(3000)),
       "over_bound", "network rules name 3000 host names; the limit is 2048", true},
      {"more bytes than a save takes, fewer than a reply carries", Policy(readable_process, readable_files, ""),
       "over_bound", "the policy is ", true, 140, "E_POLICY_TOO_LARGE",
       "; the saved policy is already that large: remove rules until it fits, then save"},
      {"too many bytes in total", Policy(big_process, big_files, ""), "too_large", "the policy is ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Start(c.policy));
    rapidjson::Document status = Status();
    ASSERT_TRUE(status.IsObject());
    EXPECT_EQ(std::string(status["local_policy_status"].GetString()), c.status);
    ASSERT_TRUE(status.HasMember("local_policy_bound"));
    const std::string bound = status["local_policy_bound"].GetString();
    EXPECT_EQ(bound.rfind(c.bound, 0), 0u) << bound;

    CtlClient client(daemon_->ctl_socket());
    const testsupport::RunResult ctl = daemon_->Ctl({"get-local-policy"});
    if (!c.readable) {
      EXPECT_NE((ctl.out + ctl.err).find("the saved local policy is too large to read"), std::string::npos)
          << (ctl.out + ctl.err).substr(0, 300);
      // The application's own call: the refusal typed, never a record to
      // take for an empty policy.
      try {
        client.getLocalPolicy();
        ADD_FAILURE() << "a policy record came back";
      } catch (const CtlError& e) {
        ASSERT_TRUE(e.refusal().has_value()) << e.message();
        EXPECT_EQ(e.refusal()->code, "E_POLICY_TOO_LARGE");
        EXPECT_EQ(e.refusal()->version, 0);
        EXPECT_EQ(e.message().rfind("the saved local policy is too large to read (", 0), 0u) << e.message();
      }
      EXPECT_EQ(PolicyFile(), c.policy);  // in force, and the file kept
      continue;
    }
    // In force, and read whole by both clients.
    EXPECT_EQ(ctl.exit_code, 0) << ctl.err.substr(0, 300);
    const GetLocalPolicyResponse read = client.getLocalPolicy();
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.policy.processRules.size() + read.policy.fileRules.size(), c.rules);

    // The application saves what it read: refused, naming the stored rule.
    const SetLocalPolicyResponse unrelated = client.setLocalPolicy(read.policy, read.version, true, auth_ref_);
    EXPECT_FALSE(unrelated.ok);
    EXPECT_EQ(unrelated.code.value_or(""), c.code);
    EXPECT_EQ(unrelated.error.value_or(""), bound + c.already);
    EXPECT_EQ(PolicyFile(), c.policy);

    // Without it, the save repairs the file and the status.
    const std::string repaired = daemon_->Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth_ref_ +
                                                  R"(","expected_version":0,"policy":)" +
                                                  Policy("", file_rule, "") + "}\n");
    EXPECT_NE(repaired.find("\"ok\":true"), std::string::npos) << repaired.substr(0, 300);
    status = Status();
    EXPECT_EQ(std::string(status["local_policy_status"].GetString()), "ok");
    EXPECT_FALSE(status.HasMember("local_policy_bound"));
  }
}

// At its edge: a file the daemon measures at what a reply carries is read
// back whole by both clients; one byte more is enforced but not sent.
TEST_F(StoredBoundsOlderFile, AFileIsReadBackUpToWhatAReplyCarries) {
  // One long pattern: the saved size is the first bound measured.
  auto policy = [](size_t pad) {
    return Policy(
        R"({"id":"p","app":"/bin/x","argv_pattern":")" + std::string(pad, 'g') + R"(","action":"deny","enabled":true})",
        "", "");
  };
  // The daemon's own measure of one file gives the rest of the text.
  const size_t probe = limits::kMaxSerializedPolicyBytes;
  ASSERT_NO_FATAL_FAILURE(Start(policy(probe)));
  rapidjson::Document status = Status();
  ASSERT_TRUE(status.IsObject() && status.HasMember("local_policy_bound"));
  const long long measured = NumberAfter(status["local_policy_bound"].GetString(), "the policy is ");
  ASSERT_GT(measured, static_cast<long long>(probe));
  const size_t frame = static_cast<size_t>(measured) - probe;
  for (const auto& [size, readable] :
       {std::pair{limits::kMaxReadablePolicyBytes, true}, std::pair{limits::kMaxReadablePolicyBytes + 1, false}}) {
    SCOPED_TRACE(size);
    ASSERT_NO_FATAL_FAILURE(Start(policy(size - frame)));
    status = Status();
    ASSERT_TRUE(status.IsObject());
    EXPECT_EQ(std::string(status["local_policy_status"].GetString()), readable ? "over_bound" : "too_large");
    EXPECT_EQ(std::string(status["local_policy_bound"].GetString()),
              "the policy is " + std::to_string(size) + " bytes once saved; the limit is " +
                  std::to_string(limits::kMaxSerializedPolicyBytes));
    const testsupport::RunResult ctl = daemon_->Ctl({"get-local-policy"});
    EXPECT_EQ(ctl.exit_code == 0, readable) << ctl.err.substr(0, 300);
    CtlClient client(daemon_->ctl_socket());
    try {
      const GetLocalPolicyResponse read = client.getLocalPolicy();
      EXPECT_TRUE(readable);
      ASSERT_EQ(read.policy.processRules.size(), 1u);
      EXPECT_EQ(read.policy.processRules[0].argvPattern.value_or("").size(), size - frame);
    } catch (const CtlError& e) {
      EXPECT_FALSE(readable) << e.message();
      ASSERT_TRUE(e.refusal().has_value()) << e.message();
      EXPECT_EQ(e.refusal()->code, "E_POLICY_TOO_LARGE");
    }
  }
}

}  // namespace
}  // namespace vantorell::menu
