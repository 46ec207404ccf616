// A save names the stored file it is based on by the digest
// get_local_policy gave: the real orvaned, restarted between a client's read
// and its write on other rules at the same version (an administrator's
// restore), refuses the save as a version conflict and leaves the file as it
// was, byte for byte; a save naming the file now stored goes through.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/json_fields.h"
#include "tests/support/real_daemon.h"

namespace {

using testsupport::ReadFileText;
using testsupport::RealDaemon;
using testsupport::WriteFileText;
using testsupport::ParseJsonText;
using testsupport::TextOf;

std::string Policy(int version, const std::string& file_rule_id) {
  return R"({"version":)" + std::to_string(version) +
         R"(,"default_action":"log","process_rules":[],"file_rules":[{"id":")" + file_rule_id +
         R"(","path":"/Users/*/.ssh/**","operation":"any","action":"deny"}],"network_rules":[],"agents":[]})";
}

TEST(PolicyBasisDaemon, ASaveBasedOnAFileTheDaemonNoLongerHoldsIsRefusedAndWritesNothing) {
  struct Case {
    std::string what;
    std::string first;     // the file the client reads
    std::string restored;  // the file the daemon restarts on, at the version the client read
    int version;
    std::string first_code;  // of get_local_policy's reply to the first read ("": none)
  };
  const Case cases[] = {
      {"other rules at the same version", Policy(3, "users-keys"), Policy(3, "admin-keys"), 3, ""},
      {"rules restored over a file that did not load", "{\"version\":0,\"process_rules\":[", Policy(0, "admin-keys"),
       0, "E_POLICY_UNREADABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = c.first;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const rapidjson::Document first = ParseJsonText(daemon.Request("{\"cmd\":\"get_local_policy\"}\n"));
    EXPECT_EQ(TextOf(first, "code"), c.first_code);
    ASSERT_TRUE(first.HasMember("version"));
    EXPECT_EQ(first["version"].GetInt(), c.version);
    const std::string read_digest = TextOf(first, "policy_digest");
    ASSERT_EQ(read_digest.size(), 64u) << read_digest;
    ASSERT_EQ(daemon.Stop(), 0);

    WriteFileText(policy, c.restored);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const testsupport::RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
    ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
    const std::string auth = authorize.out.substr(0, authorize.out.find('\n'));
    auto save = [&](const std::string& digest) {
      return ParseJsonText(daemon.Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth +
                                          R"(","expected_version":)" + std::to_string(c.version) +
                                          R"(,"expected_policy_digest":")" + digest + R"(","policy":)" +
                                          Policy(0, "users-import") + "}\n"));
    };

    const rapidjson::Document refused = save(read_digest);
    EXPECT_EQ(TextOf(refused, "code"), "E_VERSION_CONFLICT");
    ASSERT_TRUE(refused.HasMember("current_version"));
    EXPECT_EQ(refused["current_version"].GetInt(), c.version);
    EXPECT_EQ(ReadFileText(policy), c.restored);
    size_t beside = 0;
    for (const auto& e : std::filesystem::directory_iterator(daemon.state())) {
      beside += e.path().filename().string().rfind("applist_local_policy.json.", 0) == 0 &&
                e.path().filename().string() != "applist_local_policy.json.admitted";
    }
    EXPECT_EQ(beside, 0u);

    // Read again, the restored file has a digest of its own, and a save
    // naming it replaces it.
    const rapidjson::Document again = ParseJsonText(daemon.Request("{\"cmd\":\"get_local_policy\"}\n"));
    const std::string now_digest = TextOf(again, "policy_digest");
    EXPECT_NE(now_digest, read_digest);
    const rapidjson::Document saved = save(now_digest);
    EXPECT_TRUE(saved.IsObject() && saved.HasMember("ok") && saved["ok"].IsTrue()) << TextOf(saved, "error");
    EXPECT_NE(ReadFileText(policy).find("users-import"), std::string::npos);
    EXPECT_NE(TextOf(ParseJsonText(daemon.Request("{\"cmd\":\"get_local_policy\"}\n")), "policy_digest"), now_digest);
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

}  // namespace
