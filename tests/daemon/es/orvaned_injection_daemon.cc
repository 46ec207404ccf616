// The real orvaned on a temporary root with the Endpoint Security injection
// socket on: subscription at start, evaluator verdicts for injected
// messages, the fallback for an unhandled AUTH type, a refused client, and
// the machine's own processes followed through the process connector.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;

using testsupport::RealDaemon;
using testsupport::ReadFileText;

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

class OrvanedEsTest : public ::testing::Test {
 protected:
  void MakeDaemon(const std::vector<std::string>& extra_env = {}, const std::string& policy = kPolicy,
                  const std::string& extra_config = std::string()) {
    RealDaemon::Options options;
    options.local_policy = policy;
    options.extra_env = extra_env;
    options.extra_config = extra_config;
    daemon_ = std::make_unique<RealDaemon>(options);
  }
  void StartDaemon(const std::vector<std::string>& extra_env = {}) {
    MakeDaemon(extra_env);
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  }

  bool WaitForLog(const std::string& needle) { return daemon_->WaitForLog(needle); }
  std::string Log() const { return daemon_->LogText(); }
  bool Connect() { return client_.Connect(daemon_->inject_socket()); }
  std::string Ask(const std::string& line) { return client_.Ask(line); }

  // One control-socket request, its reply parsed.
  rapidjson::Document Control(const std::string& cmd) {
    rapidjson::Document d;
    const std::string reply = daemon_->Request(R"({"cmd":")" + cmd + "\"}");
    d.Parse(reply.c_str());
    return d;
  }

  // Starts a daemon made by MakeDaemon, which follows the machine's processes
  // by default; false (the caller skips) when the daemon says this machine
  // cannot give them (not root, no connector).
  bool StartFollowingProcesses() {
    EXPECT_TRUE(daemon_->Start()) << daemon_->log();
    EXPECT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Log();
    const std::string log = Log();
    if (log.find("esf_manager: es simulator without the machine's process events") != std::string::npos) return false;
    EXPECT_NE(log.find("esf_manager: subscribed to NOTIFY_EXEC"), std::string::npos) << log;
    return true;
  }

  // Whether an event of `type` recorded as unresolvable_path comes within 10 s.
  ::testing::AssertionResult WaitForUnresolvableEvent(const std::string& type) {
    const std::string request = R"({"cmd":"get_events","event_type":")" + type + "\"}";
    if (testsupport::PollUntil(
            [&] {
              return daemon_->Request(request).find(R"("matched_rule_id":"unresolvable_path")") != std::string::npos;
            },
            10s, 10ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << daemon_->Request(request);
  }

  uint64_t HandledMessages() {
    rapidjson::Document d = Control("perf_stats");
    if (!d.IsObject() || !d.HasMember("es_callback")) return 0;
    return d["es_callback"]["total_recorded"].GetUint64();
  }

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

// The console user switches while the daemon runs: a tool the new console
// user starts is watched and denied what the policy denies, as it would be
// after a restart; before the switch the same tool was another user's.
TEST_F(OrvanedEsTest, AToolOfAUserWhoBecameTheConsoleUserIsWatched) {
  MakeDaemon();
  daemon_->SetConsoleUser(1000);
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(WaitForLog("root guard: self_team_id=Q8MD4T7HXN console_uid=1000")) << Log();
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Log();
  ASSERT_TRUE(Connect());
  const auto tool = [](int pid) {
    return R"({"pid":)" + std::to_string(pid) +
           R"(,"pidversion":3,"ppid":1,"euid":1001,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
  };
  const auto reads_key = [&](int pid) {
    Ask(R"({"type":"AUTH_EXEC","process":)" + tool(pid) + R"(,"target":)" + tool(pid) + R"(,"args":["claude"]})");
    return Ask(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + tool(pid) + R"(,"file":"/secret/key"})");
  };
  const std::string denied = R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})";
  EXPECT_NE(reads_key(3999301), denied) << "another user's tool is not the console user's";

  // At once, before the daemon's next look at the console: the tool's start
  // reads the console user again rather than refuse it as another user's.
  daemon_->SetConsoleUser(1001);
  EXPECT_EQ(reads_key(3999401), denied);
  ASSERT_TRUE(WaitForLog("root guard: the console user changed (console_uid=1001")) << Log();
  EXPECT_EQ(reads_key(3999501), denied);
  client_.Close();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A path the system cut may be the front of a denied one: a rename, an
// exchangedata, an unlink or an open with any operand cut is denied as
// unresolvable, the same operation with whole paths outside the deny is
// allowed.
TEST_F(OrvanedEsTest, CutOperandPathsAreDeniedForEveryFileOperation) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Log();
  ASSERT_TRUE(Connect());
  const std::string exec = std::string(R"({"type":"AUTH_EXEC","process":)") + kAgentProc + R"(,"target":)" +
                           kAgentProc + R"(,"args":["claude"]})";
  ASSERT_EQ(Ask(exec), R"({"answer":"auth","result":"allow","cache":false,"from_cache":false})");
  const struct {
    const char* what;
    const char* body;
    const char* result;
  } cases[] = {
      {"rename, whole paths", R"("type":"AUTH_RENAME","file":"/tmp/a","file2":{"path":"/tmp","mode":16877},"dest_type":"new","name":"b")", "allow"},
      {"rename, source cut", R"("type":"AUTH_RENAME","file":{"path":"/tmp/a","truncated":true},"file2":{"path":"/tmp","mode":16877},"dest_type":"new","name":"b")", "deny"},
      {"rename, new-path directory cut", R"("type":"AUTH_RENAME","file":"/tmp/a","file2":{"path":"/tmp","mode":16877,"truncated":true},"dest_type":"new","name":"b")", "deny"},
      {"rename, existing destination cut", R"("type":"AUTH_RENAME","file":"/tmp/a","file2":{"path":"/tmp/b","truncated":true},"dest_type":"existing")", "deny"},
      {"rename, new path without a name", R"("type":"AUTH_RENAME","file":"/tmp/a","file2":{"path":"/tmp","mode":16877},"dest_type":"new","name":"")", "deny"},
      {"exchangedata, whole paths", R"("type":"AUTH_EXCHANGEDATA","file":"/tmp/a","file2":"/tmp/b")", "allow"},
      {"exchangedata, first cut", R"("type":"AUTH_EXCHANGEDATA","file":{"path":"/tmp/a","truncated":true},"file2":"/tmp/b")", "deny"},
      {"exchangedata, second cut", R"("type":"AUTH_EXCHANGEDATA","file":"/tmp/a","file2":{"path":"/tmp/b","truncated":true})", "deny"},
      {"link, target directory cut", R"("type":"AUTH_LINK","file":"/tmp/a","file2":{"path":"/tmp","mode":16877,"truncated":true},"name":"b")", "deny"},
      {"unlink, whole path", R"("type":"AUTH_UNLINK","file":"/tmp/a")", "allow"},
      {"unlink, path cut", R"("type":"AUTH_UNLINK","file":{"path":"/tmp/a","truncated":true})", "deny"},
      // No path, or a new entry without a name, is no more whole than a cut one.
      {"unlink, empty path", R"("type":"AUTH_UNLINK","file":"")", "deny"},
      {"link, whole paths", R"("type":"AUTH_LINK","file":"/tmp/a","file2":{"path":"/tmp","mode":16877},"name":"b")", "allow"},
      {"link, no name", R"("type":"AUTH_LINK","file":"/tmp/a","file2":{"path":"/tmp","mode":16877},"name":"")", "deny"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(std::string("{") + c.body + R"(,"process":)" + kAgentProc + "}"),
              std::string(R"({"answer":"auth","result":")") + c.result + R"(","cache":false,"from_cache":false})")
        << c.what;
  }
  // An open answers with the flags it allows: none for a cut path.
  const std::string open = std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") + kAgentProc;
  EXPECT_EQ(Ask(open + R"(,"file":"/tmp/a"})"), R"({"answer":"flags","flags":1,"cache":false,"from_cache":false})");
  EXPECT_EQ(Ask(open + R"(,"file":{"path":"/tmp/a","truncated":true}})"),
            R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})");
  EXPECT_EQ(Ask(open + R"(,"file":""})"), R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})");
  // A program the watched tool starts, its path cut: denied, as it may be
  // one a rule denies whole; the same program whole is allowed.
  for (const auto& [cut, result] : {std::pair{"false", "allow"}, std::pair{"true", "deny"}}) {
    EXPECT_EQ(Ask(std::string(R"({"type":"AUTH_EXEC","process":)") + kAgentProc +
                  R"(,"target":{"pid":3999002,"pidversion":5,"ppid":3999001,"euid":0,"exe":"/usr/bin/git",)"
                  R"("parent_pid":3999001,"parent_pidversion":77,"exe_truncated":)" +
                  cut + R"(},"args":["git","status"]})"),
              std::string(R"({"answer":"auth","result":")") + result + R"(","cache":false,"from_cache":false})")
        << "cut: " << cut;
  }
  EXPECT_TRUE(WaitForUnresolvableEvent("process_denied"));
  client_.Close();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A program started by an unwatched process whose path the system cut has
// no name to rule a tool out: it is watched as a tool would be (its read
// of a denied path is refused) and the start is recorded as such. A whole
// path that names no tool, and a platform binary, stay unwatched.
TEST_F(OrvanedEsTest, AProgramWhosePathIsCutMayBeAToolAndIsWatched) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Log();
  ASSERT_TRUE(Connect());
  const struct {
    const char* what;
    const char* exe;
    const char* more;  // further members of the new image
    bool watched;
  } cases[] = {
      {"a cut path", "/Users/bob/tools/deeply/nested/cla", R"("exe_truncated":true)", true},
      {"no path at all", "", R"("exe_truncated":false)", true},
      {"a whole path naming no tool", "/usr/local/bin/helper", R"("exe_truncated":false)", false},
      {"a cut path of a platform binary", "/System/Library/Frameworks/x/ve", R"("exe_truncated":true,"platform":true)",
       false},
  };
  int pid = 3999101;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The shell changes its image in place: same pid, a new version.
    const std::string shell = R"({"pid":)" + std::to_string(pid) +
                              R"(,"pidversion":3,"ppid":1,"euid":0,"exe":"/bin/sh","parent_pid":1,"parent_pidversion":1})";
    const std::string target = R"({"pid":)" + std::to_string(pid) + R"(,"pidversion":9,"ppid":1,"euid":0,"exe":")" +
                               c.exe + R"(","parent_pid":1,"parent_pidversion":1,)" + c.more + "}";
    EXPECT_EQ(Ask(std::string(R"({"type":"AUTH_EXEC","process":)") + shell + R"(,"target":)" + target +
                  R"(,"args":["x"]})"),
              R"({"answer":"auth","result":"allow","cache":false,"from_cache":false})");
    const std::string open = std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") + target +
                             R"(,"file":"/secret/key"})";
    // Unwatched, the process is muted or allowed.
    const std::string answer = Ask(open);
    EXPECT_EQ(answer.find(R"("flags":0)") != std::string::npos, c.watched) << answer;
    ++pid;
  }
  EXPECT_TRUE(WaitForUnresolvableEvent("agent_started"));
  client_.Close();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// Observe-only mode has its own client: the configured message sources must
// reach it too, or it never hears of a process.
TEST_F(OrvanedEsTest, ObserveOnlyModeHearsInjectedAndMachineProcesses) {
  RealDaemon::Options options;
  options.control_socket = false;
  options.extra_config = "observe_only=1\n";
  daemon_ = std::make_unique<RealDaemon>(options);
  const std::string observe_log = daemon_->root() + "/Library/Logs/Orvane/observe.log";
  std::filesystem::create_directories(daemon_->root() + "/Library/Logs/Orvane");
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  auto observed = [&](const std::string& needle) {
    return testsupport::PollUntil([&] { return ReadFileText(observe_log).find(needle) != std::string::npos; }, 10s,
                                  10ms);
  };
  ASSERT_TRUE(observed("OBS_DIAG: observe_only ready.")) << ReadFileText(observe_log) << daemon_->log();
  ASSERT_TRUE(Connect()) << ReadFileText(observe_log);
  EXPECT_EQ(Ask(std::string(R"({"type":"AUTH_EXEC","process":)") + kAgentProc + R"(,"target":)" + kAgentProc +
                R"(,"args":["claude"]})"),
            R"({"answer":"auth","result":"allow","cache":false,"from_cache":false})");
  EXPECT_TRUE(observed(R"(OBS {"event":"AUTH_EXEC")")) << ReadFileText(observe_log);
  client_.Close();

  // The machine's processes, where this machine can give them.
  ASSERT_TRUE(observed("OBS_DIAG: es simulator ")) << ReadFileText(observe_log);
  if (ReadFileText(observe_log).find("OBS_DIAG: es simulator follows the machine's processes") != std::string::npos) {
    EXPECT_EQ(testsupport::RunProgram("/bin/true", {}).exit_code, 0);
    EXPECT_TRUE(observed(R"(OBS {"event":"NOTIFY_EXIT")")) << ReadFileText(observe_log);
  }
  EXPECT_EQ(daemon_->Stop(), 0);
  EXPECT_NE(ReadFileText(observe_log).find("OBS_DIAG: observe_only exiting cleanly."), std::string::npos);
}

// A switch of the configuration written in a word the daemon does not know
// keeps enforcement whole: "on" or "off" for the machine's process events
// leaves them followed, and observe-only mode is not entered; a line says so.
TEST(OrvanedConfigSwitches, AnUnknownWordKeepsEnforcementWhole) {
  for (const char* word : {"on", "off"}) {
    RealDaemon::Options options;
    options.extra_config = std::string("es_process_events=") + word + "\nobserve_only=maybe\n";
    RealDaemon daemon(options);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          const std::string log = daemon.LogText();
          return log.find("es simulator follows the machine's processes") != std::string::npos ||
                 log.find("es simulator without the machine's process events") != std::string::npos;
        },
        10s, 10ms))
        << daemon.log();
    EXPECT_NE(daemon.Stderr().find(std::string("Warning: es_process_events=") + word +
                                   " is neither 1, true, yes nor 0, false, no; taken as 1"),
              std::string::npos)
        << daemon.Stderr();
    EXPECT_NE(daemon.Stderr().find("Warning: observe_only=maybe is neither 1, true, yes nor 0, false, no; taken as 0"),
              std::string::npos)
        << daemon.Stderr();
    EXPECT_EQ(daemon.Stop(), 0);
  }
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

// A real process started by a watched tool is watched, under its own
// executable, and leaves the list when it ends.
TEST_F(OrvanedEsTest, FollowsRealProcessesUnderAWatchedTool) {
  // The tool: a shell under a name the local policy lists as an agent (a
  // name of our own, so daemons of other tests running now ignore it).
  MakeDaemon({}, R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
                 R"("agents":[{"name":"vtprobe","display_name":"Probe","enabled":true,"block":false}]})");
  const std::string tool = daemon_->root() + "/vtprobe";
  std::filesystem::copy_file("/bin/sh", tool);
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  if (!StartFollowingProcesses()) GTEST_SKIP() << "no process connector here: " << Log();

  const std::string pid_file = daemon_->root() + "/child.pid";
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
  }, 10s)) << (path ? *path : "(not listed)") << "\n" << Log();
  EXPECT_EQ(entry_path(tool_pid), tool);
  rapidjson::Document stats = Control("perf_stats");
  EXPECT_GE(stats["fork_counters"]["notify_fork_seen"].GetUint64(), 1u);

  kill(child, SIGKILL);
  EXPECT_TRUE(testsupport::PollUntil([&] { return !entry_path(child); }, 10s)) << "exit not followed";
  testsupport::KillChild(tool_pid);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// The health check's clock runs on the machine's own traffic: processes
// that have nothing to do with the daemon move its handled-message count.
TEST_F(OrvanedEsTest, MachineTrafficReachesTheHandler) {
  MakeDaemon();
  if (!StartFollowingProcesses()) GTEST_SKIP() << "no process connector here: " << Log();
  const uint64_t before = HandledMessages();
  EXPECT_TRUE(testsupport::PollUntil([&] {
    testsupport::RunProgram("/bin/true", {});
    return HandledMessages() > before;
  }, 10s)) << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(OrvanedEsTest, ProcessEventsCanBeTurnedOff) {
  MakeDaemon({}, kPolicy, "es_process_events=0\n");
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("NOTIFY_EXEC"), std::string::npos) << log;
  EXPECT_EQ(log.find("machine's process"), std::string::npos) << log;
  EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
