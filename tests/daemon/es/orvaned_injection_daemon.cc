// The real orvaned on a temporary root with the Endpoint Security injection
// socket on: subscription at start, evaluator verdicts for injected
// messages, the fallback for an unhandled AUTH type, and a refused client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;

using testsupport::RealDaemon;

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

class OrvanedEsTest : public ::testing::Test {
 protected:
  void StartDaemon(const std::vector<std::string>& extra_env = {}) {
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    options.extra_env = extra_env;
    daemon_ = std::make_unique<RealDaemon>(options);
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  }

  bool WaitForLog(const std::string& needle) { return daemon_->WaitForLog(needle); }
  std::string Log() const { return daemon_->LogText(); }
  bool Connect() { return client_.Connect(daemon_->inject_socket()); }
  std::string Ask(const std::string& line) { return client_.Ask(line); }

  std::unique_ptr<RealDaemon> daemon_;
  testsupport::LineClient client_;
};

// A known AI tool's process (by executable name) and its file operations.
const char kAgentProc[] = R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";

TEST_F(OrvanedEsTest, AnswersInjectedMessagesFromTheEvaluator) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Log();
  EXPECT_NE(Log().find("esf_manager: subscribed to AUTH_EXEC, AUTH_OPEN, AUTH_UNLINK, AUTH_RENAME, "
                             "AUTH_TRUNCATE, AUTH_MMAP, AUTH_EXCHANGEDATA, AUTH_LINK, AUTH_CLONE, AUTH_CREATE, "
                             "NOTIFY_EXIT, NOTIFY_FORK"),
            std::string::npos);
  struct stat st{};
  ASSERT_EQ(lstat(daemon_->inject_socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(Connect());

  // The tool starts: an exec the evaluator allows and starts watching.
  const std::string exec = std::string(R"({"type":"AUTH_EXEC","process":)") + kAgentProc + R"(,"target":)" +
                           kAgentProc + R"(,"args":["claude","--help"]})";
  EXPECT_EQ(Ask(exec), R"({"answer":"auth","result":"allow","cache":false,"from_cache":false})");
  const std::string open_prefix = std::string(R"({"type":"AUTH_OPEN","fflag":3,"process":)") + kAgentProc;
  EXPECT_EQ(Ask(open_prefix + R"(,"file":"/tmp/notes.txt"})"),
            R"({"answer":"flags","flags":3,"cache":false,"from_cache":false})");
  EXPECT_EQ(Ask(open_prefix + R"(,"file":"/secret/key"})"),
            R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})");
  EXPECT_EQ(Ask(std::string(R"({"type":"AUTH_RENAME","process":)") + kAgentProc +
                R"(,"file":"/secret/key","file2":{"path":"/tmp","mode":16877},"dest_type":"new","name":"k"})"),
            R"({"answer":"auth","result":"deny","cache":false,"from_cache":false})");
  EXPECT_EQ(Ask(std::string(R"({"type":7,"unsubscribed_too":true,"process":)") + kAgentProc + "}"),
            R"({"answer":"auth","result":"allow","cache":false,"from_cache":false})");
  EXPECT_TRUE(WaitForLog("esf_manager: AUTH response fallback (allow) event_type=7 \xE2\x80\x94 handler did not respond"))
      << Log();
  EXPECT_TRUE(WaitForLog("AUTH_OPEN DENY pid=3999001 path=/secret/key mode=rw"));
  client_.Close();
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(OrvanedEsTest, RefusedClientKeepsTheDaemonUpInSetupBlocked) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon({"VANTORELL_ES_NEW_CLIENT_RESULT=4"}));
  ASSERT_TRUE(WaitForLog("esf_manager: es_new_client failed: 4")) << Log();
  EXPECT_TRUE(WaitForLog("SETUP_BLOCKED")) << Log();  // the core's setup-blocked path, not a failure exit
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(R"({"type":1,"process":{"pid":1,"pidversion":1,"exe":"/x"},"file":"/tmp/a"})"),
            R"({"answer":"no answer","reason":"no client"})");
  // Still running and serving after the blocked set-up: the control plane
  // answers, and SIGTERM finds it alive and ends it cleanly.
  EXPECT_EQ(daemon_->Request("{\"cmd\":\"status\"}").rfind("{\"working_mode\"", 0), 0u);
  EXPECT_TRUE(daemon_->process()->Running());
  client_.Close();
  EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
