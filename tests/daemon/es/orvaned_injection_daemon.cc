// The real orvaned on a temporary root with the Endpoint Security injection
// socket on: subscription at start, evaluator verdicts for injected
// messages, the fallback for an unhandled AUTH type, a refused client, and
// the machine's own processes followed through the process connector.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/unix_socket.h"

namespace {

using namespace std::chrono_literals;

using testsupport::ReadFileText;

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

class OrvanedEsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempDir("/tmp/es-d-");
    std::filesystem::create_directories(root_ + "/state");
    std::filesystem::create_directories(root_ + "/logs");
    log_ = root_ + "/logs/orvaned.log";
    sock_ = root_ + "/es.sock";
    std::ofstream(root_ + "/state/applist_local_policy.json") << kPolicy;
    std::ofstream(root_ + "/orvane.conf") << "edition=personal\n"
                                          << "db_path=" << root_ << "/state/orvane.db\n"
                                          << "log_file=" << log_ << "\n"
                                          << "log_level=debug\n"
                                          << "socket_path=" << root_ << "/run/vantorell.sock\n"
                                          << "announcements_check_enabled=0\n"
                                          << "es_simulator_socket=" << sock_ << "\n";
  }

  void TearDown() override {
    if (pid_ > 0) testsupport::KillChild(pid_);
    std::filesystem::remove_all(root_);
  }

  void StartDaemon(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_ = testsupport::SpawnChild(
        {.args = {ORVANED_PATH, "--config", root_ + "/orvane.conf"}, .env = env, .stderr_path = root_ + "/stderr"});
    ASSERT_GT(pid_, 0);
  }

  bool WaitForLog(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    return testsupport::PollUntil([&] { return ReadFileText(log_).find(needle) != std::string::npos; }, limit);
  }

  bool Connect() { return testsupport::PollUntil([&] { return client_.Connect(sock_); }, 10s); }

  std::string Ask(const std::string& line) { return client_.Ask(line); }

  // One control-socket request, its reply parsed.
  rapidjson::Document Control(const std::string& cmd) {
    rapidjson::Document d;
    const std::string reply =
        testsupport::ExchangeOverUnixSocket(root_ + "/run/vantorell.sock", R"({"cmd":")" + cmd + "\"}\n");
    d.Parse(reply.c_str());
    return d;
  }

  // Starts the daemon, which follows the machine's processes by default;
  // false (the caller skips) when the daemon says this machine cannot give
  // them (not root, no connector).
  bool StartFollowingProcesses() {
    StartDaemon();
    EXPECT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << ReadFileText(log_);
    const std::string log = ReadFileText(log_);
    if (log.find("esf_manager: es simulator without the machine's process events") != std::string::npos) return false;
    EXPECT_NE(log.find("esf_manager: subscribed to NOTIFY_EXEC"), std::string::npos) << log;
    return true;
  }

  uint64_t HandledMessages() {
    rapidjson::Document d = Control("perf_stats");
    if (!d.IsObject() || !d.HasMember("es_callback")) return 0;
    return d["es_callback"]["total_recorded"].GetUint64();
  }

  int StopDaemon() {
    kill(pid_, SIGTERM);
    const std::optional<int> status = testsupport::WaitChildExit(pid_, 10s);
    if (!status) return -1;
    pid_ = -1;
    return *status;
  }

  std::string root_, log_, sock_;
  pid_t pid_ = -1;
  testsupport::LineClient client_;
};

// A known AI tool's process (by executable name) and its file operations.
const char kAgentProc[] = R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";

TEST_F(OrvanedEsTest, AnswersInjectedMessagesFromTheEvaluator) {
  StartDaemon();
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << ReadFileText(log_);
  EXPECT_NE(ReadFileText(log_).find("esf_manager: subscribed to AUTH_EXEC, AUTH_OPEN, AUTH_UNLINK, AUTH_RENAME, "
                             "AUTH_TRUNCATE, AUTH_MMAP, AUTH_EXCHANGEDATA, AUTH_LINK, AUTH_CLONE, AUTH_CREATE, "
                             "NOTIFY_EXIT, NOTIFY_FORK"),
            std::string::npos);
  struct stat st{};
  ASSERT_EQ(lstat(sock_.c_str(), &st), 0);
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
      << ReadFileText(log_);
  EXPECT_TRUE(WaitForLog("AUTH_OPEN DENY pid=3999001 path=/secret/key mode=rw"));
  client_.Close();
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(OrvanedEsTest, RefusedClientKeepsTheDaemonUpInSetupBlocked) {
  StartDaemon({"VANTORELL_ES_NEW_CLIENT_RESULT=4"});
  ASSERT_TRUE(WaitForLog("esf_manager: es_new_client failed: 4")) << ReadFileText(log_);
  EXPECT_TRUE(WaitForLog("SETUP_BLOCKED")) << ReadFileText(log_);  // the core's setup-blocked path, not a failure exit
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(R"({"type":1,"process":{"pid":1,"pidversion":1,"exe":"/x"},"file":"/tmp/a"})"),
            R"({"answer":"no answer","reason":"no client"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(kill(pid_, 0), 0);  // still running
  client_.Close();
  EXPECT_EQ(StopDaemon(), 0);
}

// A real process started by a watched tool is watched, under its own
// executable, and leaves the list when it ends.
TEST_F(OrvanedEsTest, FollowsRealProcessesUnderAWatchedTool) {
  // The tool: a shell under a name the local policy lists as an agent (a
  // name of our own, so daemons of other tests running now ignore it).
  std::ofstream(root_ + "/state/applist_local_policy.json")
      << R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
      << R"("agents":[{"name":"vtprobe","display_name":"Probe","enabled":true,"block":false}]})";
  const std::string tool = root_ + "/vtprobe";
  std::filesystem::copy_file("/bin/sh", tool);
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  if (!StartFollowingProcesses()) GTEST_SKIP() << "no process connector here: " << ReadFileText(log_);

  const std::string pid_file = root_ + "/child.pid";
  const pid_t tool_pid = testsupport::SpawnChild(
      {.args = {tool, "-c", "/bin/sleep 30 & echo $! > " + pid_file + "; wait"}, .env = std::vector<std::string>{}});
  ASSERT_GT(tool_pid, 0);
  pid_t child = 0;
  ASSERT_TRUE(testsupport::PollUntil([&] { return (child = std::atoi(ReadFileText(pid_file).c_str())) > 0; }, 10s));

  auto entry_path = [&](pid_t pid) -> std::optional<std::string> {
    rapidjson::Document d = Control("get_watch_applist");
    if (!d.IsObject() || !d.HasMember("entries")) return std::nullopt;
    for (const auto& e : d["entries"].GetArray())
      if (e["pid"].GetUint() == static_cast<unsigned>(pid)) return std::string(e["process_path"].GetString());
    return std::nullopt;
  };
  // The fork makes it watched, its exec gives it its own executable.
  std::optional<std::string> path;
  EXPECT_TRUE(testsupport::PollUntil([&] {
    path = entry_path(child);
    return path && path->find("sleep") != std::string::npos;
  }, 10s)) << (path ? *path : "(not listed)") << "\n" << ReadFileText(log_);
  EXPECT_EQ(entry_path(tool_pid), tool);
  rapidjson::Document stats = Control("perf_stats");
  EXPECT_GE(stats["fork_counters"]["notify_fork_seen"].GetUint64(), 1u);

  kill(child, SIGKILL);
  EXPECT_TRUE(testsupport::PollUntil([&] { return !entry_path(child); }, 10s)) << "exit not followed";
  testsupport::KillChild(tool_pid);
  EXPECT_EQ(StopDaemon(), 0);
}

// The health check's clock runs on the machine's own traffic: processes
// that have nothing to do with the daemon move its handled-message count.
TEST_F(OrvanedEsTest, MachineTrafficReachesTheHandler) {
  if (!StartFollowingProcesses()) GTEST_SKIP() << "no process connector here: " << ReadFileText(log_);
  const uint64_t before = HandledMessages();
  EXPECT_TRUE(testsupport::PollUntil([&] {
    testsupport::RunProgram("/bin/true", {});
    return HandledMessages() > before;
  }, 10s)) << ReadFileText(log_);
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(OrvanedEsTest, ProcessEventsCanBeTurnedOff) {
  std::ofstream(root_ + "/orvane.conf", std::ios::app) << "es_process_events=0\n";
  StartDaemon();
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << ReadFileText(log_);
  const std::string log = ReadFileText(log_);
  EXPECT_EQ(log.find("NOTIFY_EXEC"), std::string::npos) << log;
  EXPECT_EQ(log.find("machine's process"), std::string::npos) << log;
  EXPECT_EQ(StopDaemon(), 0);
}

}  // namespace
