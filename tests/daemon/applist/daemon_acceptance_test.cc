// The real orvaned on a temporary root: seeding the local policy from the
// starter, load failures that leave the daemon running, and a local agent
// that collides with a built-in tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>

#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::applist {
namespace {

using namespace std::chrono_literals;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class PolicyDaemonTest : public ::testing::Test {
 protected:
  static testsupport::RealDaemon::Options Plain() {
    testsupport::RealDaemon::Options options;
    options.simulator = false;
    return options;
  }

  // Starts the daemon and waits until it runs its main loop.
  void Start() {
    ASSERT_TRUE(daemon_.Start()) << daemon_.log();
    ASSERT_TRUE(daemon_.WaitForLog("Didizode daemon running", 10s, ++runs_)) << daemon_.log();
  }
  std::string Stderr() const { return daemon_.Stderr(); }
  int Stop() { return daemon_.Stop(); }

  testsupport::RealDaemon daemon_{Plain()};
  const std::string policy_ = daemon_.state() + "/applist_local_policy.json";
  const std::string starter_ = daemon_.state() + "/applist_local_policy_starter.json";
  size_t runs_ = 0;
};

TEST_F(PolicyDaemonTest, FirstStartSeedsFromTheStarterOnce) {
  const std::string starter =
      "{\n  \"version\": 3,\n  \"file_rules\": [{\"id\":\"deny-ssh\",\"path\":\"/Users/*/.ssh/**\","
      "\"operation\":\"any\",\"action\":\"deny\"}]\n}\n";
  WriteFileText(starter_, starter);
  const std::string seeded_line = "vantorell: local policy was missing; re-seed from the starter: seeded\n";

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Count(Stderr(), seeded_line), 1u) << Stderr();
  EXPECT_EQ(ReadFileText(policy_), starter);
  struct stat st {};
  ASSERT_EQ(stat(policy_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Stderr().find("local policy load failed (path=" + policy_), std::string::npos);
  EXPECT_EQ(Stop(), 0);

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Stderr().find("re-seed from the starter"), std::string::npos) << Stderr();
  EXPECT_EQ(ReadFileText(policy_), starter);
  EXPECT_EQ(Stop(), 0);
}

// Each way a load fails (empty, not a regular file, invalid) is the store's
// own table in store_test.cc; here one of them shows that the daemon reports
// it and keeps running.
TEST_F(PolicyDaemonTest, LoadFailureIsReportedAndTheDaemonKeepsRunning) {
  WriteFileText(policy_, R"({"version":2,"file_rules":[{"id":"f","path":"","operation":"any","action":"deny"}]})");
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_NE(Stderr().find("vantorell: local policy load failed (path=" + policy_ +
                          "): validation: E_RULE_INVALID \u2014 file_rule has empty path\n"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PolicyDaemonTest, CollidingLocalAgentIsDroppedWithALogLine) {
  WriteFileText(policy_, R"({"version":1,"agents":[{"name":"claude","enabled":true},{"name":"aider"}]})");
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string log = daemon_.LogText();
  EXPECT_NE(log.find("init: dropping invalid local agent 'claude' (local agent 'claude' collides with a bundled agent; "
                     "a local row for a bundled name may only disable it ({name, enabled:false}))"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("dropping invalid local agent 'aider'"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(PolicyDaemonTest, ControlSocketServesTheNormalisedPolicyAndTheVolumeTable) {
  WriteFileText(policy_, R"({"version":1,"process_rules":[{"id":"r","app":"/bin/x","action":"deny"}]})");
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_NE(daemon_.Request(R"({"cmd":"get_local_policy"})")
                .find(R"("policy":{"version":1,"default_action":"log","process_rules":[{"id":"r","agent":"*","app":"/bin/x","action":"deny","no_event":false,"enabled":true,"source":"local"}],"file_rules":[],"network_rules":[],"agents":[]})"),
            std::string::npos);
  // Linux volumes are all of unknown kind; the table is built and watched.
  std::string volumes;
  testsupport::PollUntil(
      [&] {
        volumes = daemon_.Request(R"({"cmd":"get_volumes"})");
        return volumes.find("\"generation\":0,") == std::string::npos;
      },
      2s, 10ms);
  EXPECT_EQ(volumes.rfind(R"({"schema_version":1,"generation":)", 0), 0u) << volumes;
  EXPECT_NE(volumes.find(R"("watcher_running":true)"), std::string::npos) << volumes;
  EXPECT_EQ(volumes.find(R"("kind":"ci_apfs")"), std::string::npos);
  // Each row carries the device its files report: the daemon's root lies on one.
  struct stat root {};
  ASSERT_EQ(::stat(daemon_.root().c_str(), &root), 0);
  const std::regex root_row("\"dev\":" + std::to_string(static_cast<uint32_t>(root.st_dev)) + "[,}]");
  EXPECT_TRUE(std::regex_search(volumes, root_row)) << volumes;
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace vantorell::applist
