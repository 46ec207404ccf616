// Runs the real orvaned (and its scripted-backend test build) on a temporary
// VANTORELL_ROOT: command line, configuration errors, start, lock, log lines,
// SIGHUP, SIGTERM, rotation and the failure exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

using namespace std::chrono_literals;

using testsupport::ReadFileText;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Daemon {
  pid_t pid = -1;
  std::string err_path;
  int status = -1;

  // Waits up to `limit` for the process to end; true when it did.
  bool WaitExit(std::chrono::milliseconds limit = 10s) {
    const std::optional<int> st = testsupport::WaitChildExit(pid, limit);
    if (st) status = *st;
    return st.has_value();
  }
  std::string Stderr() const { return ReadFileText(err_path); }
  ~Daemon() {
    if (pid > 0 && status < 0) testsupport::KillChild(pid);
  }
};

class OrvanedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempDir("/tmp/orvaned_t");
    conf_ = root_ + "/orvane.conf";
    log_ = root_ + "/logs/orvaned.log";
    mkdir((root_ + "/logs").c_str(), 0755);
    mkdir((root_ + "/state").c_str(), 0755);
  }

  void WriteConfig(const std::string& text) { std::ofstream(conf_, std::ios::trunc) << text; }

  std::string PersonalConfig(const std::string& extra = "") {
    return "edition=personal\n"
           "db_path=" + root_ + "/state/orvane.db\n"
           "log_file=" + log_ + "\n"
           "socket_path=" + root_ + "/run/vantorell.sock\n"
           "announcements_check_enabled=0\n" + extra;
  }

  std::unique_ptr<Daemon> Start(const std::vector<std::string>& args, const std::string& binary = ORVANED_PATH,
                                const std::vector<std::string>& extra_env = {}) {
    auto d = std::make_unique<Daemon>();
    d->err_path = root_ + "/stderr." + std::to_string(counter_++);
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // Only what the daemon opens itself: nothing inherited from the runner.
    d->pid = testsupport::SpawnChild({.args = argv, .env = env, .stderr_path = d->err_path, .close_inherited = true});
    EXPECT_GT(d->pid, 0);
    return d;
  }

  // Polls the log for `needle`, up to `limit`.
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds limit = 10s, const std::string& path = "") {
    return testsupport::PollUntil(
        [&] { return ReadFileText(path.empty() ? log_ : path).find(needle) != std::string::npos; }, limit);
  }

  // Polls the log until `needle` occurs at least `n` times.
  bool WaitForLogCount(const std::string& needle, size_t n, std::chrono::milliseconds limit = 10s) {
    return testsupport::PollUntil(
        [&] {
          const std::string text = ReadFileText(log_);
          size_t count = 0;
          for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
          return count >= n;
        },
        limit);
  }

  std::string root_, conf_, log_;
  int counter_ = 0;
};

TEST_F(OrvanedTest, HelpAndUnknownOptions) {
  auto help = Start({"--help"});
  ASSERT_TRUE(help->WaitExit());
  EXPECT_EQ(help->status, 0);
  std::string usage = help->Stderr();
  EXPECT_NE(usage.find(std::string("Usage: ") + ORVANED_PATH + " --config <path> [--install-token <tok>] [--offline]\n\nOptions:\n"),
            std::string::npos);
  EXPECT_NE(usage.find("  --help, -h                 Show this help\n"), std::string::npos);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--config"}, {"--bogus"}}) {
    auto bad = Start(args);
    ASSERT_TRUE(bad->WaitExit());
    EXPECT_EQ(bad->status, 1);
    EXPECT_EQ(bad->Stderr().rfind("Unknown option: " + args[0] + "\nUsage: ", 0), 0u) << bad->Stderr();
  }
}

TEST_F(OrvanedTest, ConfigurationErrorsExitOne) {
  struct Case {
    std::string config;  // empty: no file at all
    std::string expect;
  };
  const Case cases[] = {
      {"", "Error: config file does not exist: " + conf_ + "\n"},
      {"# only a comment\n\n", "Error: could not parse config file: " + conf_ +
                                   "\n  File exists but contains no recognizable key=value lines.\n"},
      {"edition=teams\n", "Error: unknown edition value: teams (expected: team, personal)\n"},
      {"edition=personal\noffline_mode=no\n",
       "Error: edition=personal requires offline_mode=true; explicit offline_mode=0 is a configuration error.\n"},
      {"edition=team\n", "Error: server_url is required in config\nHint: pass --offline"},
  };
  for (const auto& c : cases) {
    unlink(conf_.c_str());
    if (!c.config.empty()) WriteConfig(c.config);
    std::vector<std::string> args = {"--config", conf_};
    if (c.config.find("offline_mode=no") != std::string::npos) args.push_back("--offline");
    auto d = Start(args);
    ASSERT_TRUE(d->WaitExit());
    EXPECT_EQ(d->status, 1) << c.config;
    EXPECT_NE(d->Stderr().find(c.expect), std::string::npos) << d->Stderr();
  }
}

TEST_F(OrvanedTest, PersonalStartLockSighupAndCleanStop) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_});
  ASSERT_TRUE(WaitForLog("Didizode daemon running (heartbeat=60s)"));
  std::string log = ReadFileText(log_);
  EXPECT_NE(log.find("Orvane daemon starting (config=" + conf_ + ")"), std::string::npos);
  EXPECT_NE(log.find("Enforcement backend started"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("device_uid: ([0-9a-f-]{36})\n")));
  const std::string uid = m[1];
  EXPECT_EQ(uid[14], '4');
  EXPECT_NE(d->Stderr().find("Notice: offline mode active — no enrollment, no sync, no event upload.\n"),
            std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Exists(root_ + "/var/run/orvane/orvaned.lock"));

  // Every descriptor beyond the standard three is close-on-exec.
  const std::string fdinfo = "/proc/" + std::to_string(d->pid) + "/fdinfo/";
  for (int fd = 3; fd < 256; ++fd) {
    std::string info = ReadFileText(fdinfo + std::to_string(fd));
    if (info.empty()) continue;
    std::smatch flags;
    ASSERT_TRUE(std::regex_search(info, flags, std::regex("flags:\\s*([0-7]+)")));
    EXPECT_NE(std::stoul(flags[1], nullptr, 8) & 02000000ul, 0ul)
        << "fd " << fd << ": " << info;
  }

  // A second instance on the same root is refused before it gets a device uid.
  std::string second_log = root_ + "/logs/second.log";
  std::ofstream(root_ + "/second.conf") << PersonalConfig() << "log_file=" << second_log << "\n";
  auto second = Start({"--config", root_ + "/second.conf"});
  ASSERT_TRUE(second->WaitExit());
  EXPECT_EQ(second->status, 1);
  EXPECT_NE(second->Stderr().find("orvaned: another instance holds /var/run/orvane/orvaned.lock; exiting\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileText(second_log).find("device_uid"), std::string::npos);

  // SIGHUP rescans: changes are reported, nothing is applied.
  WriteConfig(PersonalConfig("log_level=debug\n"));
  kill(d->pid, SIGHUP);
  ASSERT_TRUE(WaitForLog("sighup: config reload scan complete"));
  EXPECT_NE(ReadFileText(log_).find("sighup: log_level changed info -> debug — RESTART REQUIRED for this to take effect"),
            std::string::npos);
  EXPECT_FALSE(d->WaitExit(100ms));

  auto before = std::chrono::steady_clock::now();
  kill(d->pid, SIGTERM);
  ASSERT_TRUE(d->WaitExit(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
  EXPECT_EQ(d->status, 0);
  log = ReadFileText(log_);
  EXPECT_NE(log.find("Didizode daemon stopped"), std::string::npos);
  EXPECT_NE(log.find("Orvane daemon exited cleanly"), std::string::npos);

  // The device uid survives a restart.
  auto again = Start({"--config", conf_});
  ASSERT_TRUE(WaitForLogCount("Didizode daemon running", 2));
  std::string log2 = ReadFileText(log_);
  ASSERT_TRUE(std::regex_search(log2.cbegin() + log.size(), log2.cend(), m, std::regex("device_uid: ([0-9a-f-]{36})\n")));
  EXPECT_EQ(m[1], uid);
  kill(again->pid, SIGTERM);
  ASSERT_TRUE(again->WaitExit());
  EXPECT_EQ(again->status, 0);
}

TEST_F(OrvanedTest, RotationKeepsOnlyConfiguredFiles) {
  WriteConfig(PersonalConfig("log_max_bytes=200\nlog_keep=2\n"));
  auto d = Start({"--config", conf_});
  ASSERT_TRUE(WaitForLog("Didizode daemon running", 10s, log_ + ".1") || WaitForLog("Didizode daemon running"));
  for (int i = 0; i < 3; ++i) {
    kill(d->pid, SIGHUP);
    std::this_thread::sleep_for(150ms);
  }
  kill(d->pid, SIGTERM);
  ASSERT_TRUE(d->WaitExit());
  EXPECT_EQ(d->status, 0);
  EXPECT_TRUE(Exists(log_ + ".1"));
  EXPECT_TRUE(Exists(log_ + ".2"));
  EXPECT_FALSE(Exists(log_ + ".3"));
  for (const char* suffix : {"", ".1", ".2"}) {
    struct stat st{};
    ASSERT_EQ(stat((log_ + suffix).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

TEST_F(OrvanedTest, StopSignalBeforeTheDaemonObjectExistsIsNotLost) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH, {"ORVANED_TEST_EARLY_SIGTERM=1"});
  ASSERT_TRUE(d->WaitExit(5s)) << "the early SIGTERM was lost";
  EXPECT_EQ(d->status, 0);
  std::string log = ReadFileText(log_);
  EXPECT_NE(log.find("Didizode daemon stopped"), std::string::npos);
  EXPECT_NE(log.find("Orvane daemon exited cleanly"), std::string::npos);
}

TEST_F(OrvanedTest, UnhealthyBackendBacksOffThenStopsCleanly) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH,
                 {"ORVANED_TEST_BACKEND=unhealthy_after_start", "ORVANED_TEST_HEARTBEAT_SECONDS=1"});
  ASSERT_TRUE(WaitForLog("Error: enforcement backend unhealthy; recording failure + backing off"));
  ASSERT_TRUE(WaitForLog("Error: sleeping 30 seconds before exit"));
  kill(d->pid, SIGTERM);
  ASSERT_TRUE(d->WaitExit(5s));
  EXPECT_EQ(d->status, 0);
}

TEST_F(OrvanedTest, HardFailureRecordsAndBacksOff) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH,
                 {"ORVANED_TEST_BACKEND=hard_fail_after_start", "ORVANED_TEST_HEARTBEAT_SECONDS=1"});
  ASSERT_TRUE(WaitForLog("Error: enforcement HARD_FAILED; recording failure + backing off"));
  ASSERT_TRUE(WaitForLog("Error: sleeping 30 seconds before exit (launchd will respawn)"));
  std::string state = ReadFileText(root_ + "/state/failure-state.json");
  EXPECT_TRUE(std::regex_match(state, std::regex(R"(\{"count":1,"last_failure_at":\d+\})"))) << state;
  // A stop request ends the back-off early with a clean exit.
  kill(d->pid, SIGTERM);
  ASSERT_TRUE(d->WaitExit(5s));
  EXPECT_EQ(d->status, 0);
  EXPECT_NE(ReadFileText(log_).find("Didizode daemon stopped"), std::string::npos);
}

TEST_F(OrvanedTest, ClientRefusedThenStartFailsExits43) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH,
                 {"ORVANED_TEST_BACKEND=client_refused_then_start_fails", "ORVANED_TEST_HEARTBEAT_SECONDS=1"});
  ASSERT_TRUE(d->WaitExit(15s));
  EXPECT_EQ(d->status, 43);
  std::string log = ReadFileText(log_);
  EXPECT_NE(log.find("Enforcement SETUP_BLOCKED (needs_full_disk_access) — control plane stays up; Run loop will "
                     "retry. detail=es_new_client=ERR_NOT_PERMITTED"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("enforcement recovery: Phase B failed — narrow teardown + exit(43)"), std::string::npos);
  EXPECT_EQ(log.find("Orvane daemon exited cleanly"), std::string::npos);
}

TEST_F(OrvanedTest, BackendThatCannotStartFailsInit) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH, {"ORVANED_TEST_BACKEND=start_fails"});
  ASSERT_TRUE(d->WaitExit());
  EXPECT_EQ(d->status, 1);
  EXPECT_NE(d->Stderr().find("Error: daemon init failed (rc=-1)"), std::string::npos);
  EXPECT_NE(ReadFileText(log_).find("Warning: backend failed to reach enforcing (enforcement_unavailable) — failing Init"),
            std::string::npos);
}

TEST_F(OrvanedTest, TeamWithoutAgentOrInstallTokenFailsInit) {
  WriteConfig("edition=team\nserver_url=http://127.0.0.1:9\ndb_path=" + root_ + "/state/orvane.db\nlog_file=" + log_ +
              "\nsocket_path=\ntoken_path=" + root_ + "/state/agent_token\n");
  auto d = Start({"--config", conf_});
  ASSERT_TRUE(d->WaitExit());
  EXPECT_EQ(d->status, 1);
  EXPECT_NE(d->Stderr().find("Error: daemon init failed (rc=-3)"), std::string::npos) << d->Stderr();
  EXPECT_NE(ReadFileText(log_).find("Error: agent token missing and no --install-token provided"), std::string::npos);
}

TEST_F(OrvanedTest, InstallTokenIsNeverLogged) {
  WriteConfig("edition=team\nserver_url=http://127.0.0.1:9\ndb_path=" + root_ + "/state/orvane.db\nlog_file=" + log_ +
              "\nsocket_path=\n");
  auto d = Start({"--config", conf_}, ORVANED_PATH, {"VANTORELL_INSTALL_TOKEN=sekrit-token-value"});
  ASSERT_TRUE(d->WaitExit());
  EXPECT_EQ(d->status, 1);  // no server link in this build: enrolment fails
  EXPECT_NE(ReadFileText(log_).find("Error: enrollment failed"), std::string::npos);
  EXPECT_EQ(ReadFileText(log_).find("sekrit"), std::string::npos);
  EXPECT_EQ(d->Stderr().find("sekrit"), std::string::npos);
}

}  // namespace
