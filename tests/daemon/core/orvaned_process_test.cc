// Runs the real orvaned (and its scripted-backend test build) on a temporary
// VANTORELL_ROOT: command line, configuration errors, start, lock, log lines,
// SIGHUP, SIGTERM, rotation and the failure exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;

using testsupport::DaemonProcess;
using testsupport::ReadFileText;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class OrvanedTest : public ::testing::Test {
 protected:
  static testsupport::RealDaemon::Options Plain() {
    testsupport::RealDaemon::Options options;
    options.simulator = false;
    options.log_level.clear();  // the daemon's default (info): SIGHUP reports a change to debug
    return options;
  }

  void WriteConfig(const std::string& text) { daemon_.WriteConfig(text); }
  std::string PersonalConfig(const std::string& extra = "") { return daemon_.ConfigText(extra); }

  std::unique_ptr<DaemonProcess> Start(const std::vector<std::string>& args, const std::string& binary = std::string(),
                                       const std::vector<std::string>& extra_env = {}) {
    auto d = daemon_.Launch(args, binary, extra_env);
    EXPECT_GT(d->pid(), 0);
    return d;
  }

  bool WaitForLog(const std::string& needle, size_t count = 1) { return daemon_.WaitForLog(needle, 10s, count); }

  testsupport::RealDaemon daemon_{Plain()};
  const std::string root_ = daemon_.root();
  const std::string conf_ = daemon_.config_path();
  const std::string log_ = daemon_.log_path();
};

TEST_F(OrvanedTest, HelpAndUnknownOptions) {
  auto help = Start({"--help"});
  ASSERT_TRUE(help->WaitExit());
  EXPECT_EQ(help->status(), 0);
  std::string usage = help->Stderr();
  EXPECT_NE(usage.find(std::string("Usage: ") + testsupport::OrvanedPath() + " --config <path> [--install-token <tok>] [--offline]\n\nOptions:\n"),
            std::string::npos);
  EXPECT_NE(usage.find("  --help, -h                 Show this help\n"), std::string::npos);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--config"}, {"--bogus"}}) {
    auto bad = Start(args);
    ASSERT_TRUE(bad->WaitExit());
    EXPECT_EQ(bad->status(), 1);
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
    EXPECT_EQ(d->status(), 1) << c.config;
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
  const std::string fdinfo = "/proc/" + std::to_string(d->pid()) + "/fdinfo/";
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
  EXPECT_EQ(second->status(), 1);
  EXPECT_NE(second->Stderr().find("orvaned: another instance holds /var/run/orvane/orvaned.lock; exiting\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileText(second_log).find("device_uid"), std::string::npos);

  // SIGHUP rescans: changes are reported, nothing is applied.
  WriteConfig(PersonalConfig("log_level=debug\n"));
  kill(d->pid(), SIGHUP);
  ASSERT_TRUE(WaitForLog("sighup: config reload scan complete"));
  EXPECT_NE(ReadFileText(log_).find("sighup: log_level changed info -> debug — RESTART REQUIRED for this to take effect"),
            std::string::npos);
  EXPECT_FALSE(d->WaitExit(100ms));

  auto before = std::chrono::steady_clock::now();
  kill(d->pid(), SIGTERM);
  ASSERT_TRUE(d->WaitExit(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
  EXPECT_EQ(d->status(), 0);
  log = ReadFileText(log_);
  EXPECT_NE(log.find("Didizode daemon stopped"), std::string::npos);
  EXPECT_NE(log.find("Orvane daemon exited cleanly"), std::string::npos);

  // The device uid survives a restart.
  auto again = Start({"--config", conf_});
  ASSERT_TRUE(WaitForLog("Didizode daemon running", 2));
  std::string log2 = ReadFileText(log_);
  ASSERT_TRUE(std::regex_search(log2.cbegin() + log.size(), log2.cend(), m, std::regex("device_uid: ([0-9a-f-]{36})\n")));
  EXPECT_EQ(m[1], uid);
  // Ctrl-C stops it as cleanly as SIGTERM.
  kill(again->pid(), SIGINT);
  ASSERT_TRUE(again->WaitExit());
  EXPECT_EQ(again->status(), 0);
  EXPECT_TRUE(WaitForLog("Orvane daemon exited cleanly", 2));
}

// The start-up lines alone outgrow 200 bytes several times over, so the
// files rotate at start; only the configured two old ones are kept.
TEST_F(OrvanedTest, RotationKeepsOnlyConfiguredFiles) {
  WriteConfig(PersonalConfig("log_max_bytes=200\nlog_keep=2\n"));
  auto d = Start({"--config", conf_});
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        for (const char* suffix : {"", ".1", ".2"}) {
          if (ReadFileText(log_ + suffix).find("Didizode daemon running") != std::string::npos) return true;
        }
        return false;
      },
      10s));
  kill(d->pid(), SIGTERM);
  ASSERT_TRUE(d->WaitExit());
  EXPECT_EQ(d->status(), 0);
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
  EXPECT_EQ(d->status(), 0);
  std::string log = ReadFileText(log_);
  EXPECT_NE(log.find("Didizode daemon stopped"), std::string::npos);
  EXPECT_NE(log.find("Orvane daemon exited cleanly"), std::string::npos);
}

// A stop never waits on the name server: with 24 host rules and a resolver
// that never answers, the lookups in flight are left behind and the daemon
// exits (before, each pass held the stop until every lookup came back).
TEST_F(OrvanedTest, StopDoesNotWaitForHostLookupsThatNeverAnswer) {
  std::string rules;
  for (int i = 0; i < 24; ++i) {
    if (i) rules += ",";
    rules += R"({"id":"r)" + std::to_string(i) + R"(","action":"deny","enabled":true,"destinations":[{"host":"h)" +
             std::to_string(i) + R"(.test"}]})";
  }
  testsupport::WriteFileText(daemon_.state() + "/applist_local_policy.json",
                             R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
                             R"("network_rules":[)" + rules + R"(],"agents":[]})");
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH, {"ORVANED_TEST_DNS=never"});
  ASSERT_TRUE(testsupport::PollUntil([&] { return d->Stderr().find(".test held") != std::string::npos; }, 10s))
      << d->Stderr();
  kill(d->pid(), SIGTERM);
  ASSERT_TRUE(d->WaitExit(20s)) << "the stop waited on the host lookups";
  EXPECT_EQ(d->status(), 0);
}

// The daemon's binary as its own lookup helper: the addresses on standard
// output, one a line, and nothing of the daemon (no configuration read, no
// log, no notice) whatever the environment holds.
TEST_F(OrvanedTest, LookupHostModeAnswersAndStartsNothingElse) {
  const testsupport::RunResult local = testsupport::RunProgram(testsupport::OrvanedPath(), {"--lookup-host", "localhost"});
  EXPECT_EQ(local.exit_code, 0) << local.err;
  EXPECT_EQ(local.err, "");
  std::istringstream lines(local.out);
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);) found.push_back(line);
  EXPECT_NE(std::find(found.begin(), found.end(), "inet 127.0.0.1"), found.end()) << local.out;
  for (const std::string& line : found) {
    EXPECT_TRUE(std::regex_match(line, std::regex("inet [0-9.]+|inet6 [0-9a-f:.]+"))) << line;
  }

  const testsupport::RunResult unknown =
      testsupport::RunProgram(testsupport::OrvanedPath(), {"--lookup-host", "no-such-host.invalid"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  const testsupport::RunResult bare = testsupport::RunProgram(testsupport::OrvanedPath(), {"--lookup-host"});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_EQ(bare.out, "");
}

// A log file that cannot be opened at start is said once on standard error;
// the daemon runs on without file logging.
TEST_F(OrvanedTest, ALogFileThatCannotBeOpenedIsSaidOnce) {
  std::filesystem::create_directories(log_);  // a folder where the file should be
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_});
  ASSERT_TRUE(testsupport::PollUntil([&] { return Exists(daemon_.ctl_socket()) || !d->Running(); }, 10s))
      << d->Stderr();
  kill(d->pid(), SIGTERM);
  ASSERT_TRUE(d->WaitExit(10s));
  EXPECT_EQ(d->status(), 0) << d->Stderr();
  const std::string said =
      "logger: opening " + log_ + " failed (Is a directory); file logging stops until the logger is configured again\n";
  const std::string err = d->Stderr();
  const size_t first = err.find(said);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(said, first + 1), std::string::npos) << err;
}

TEST_F(OrvanedTest, UnhealthyBackendBacksOffThenStopsCleanly) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH,
                 {"ORVANED_TEST_BACKEND=unhealthy_after_start", "ORVANED_TEST_LOOP_DELAY_MS=50"});
  ASSERT_TRUE(WaitForLog("Error: enforcement backend unhealthy; recording failure + backing off"));
  ASSERT_TRUE(WaitForLog("Error: sleeping 30 seconds before exit"));
  kill(d->pid(), SIGTERM);
  ASSERT_TRUE(d->WaitExit(5s));
  EXPECT_EQ(d->status(), 0);
}

TEST_F(OrvanedTest, HardFailureRecordsAndBacksOff) {
  WriteConfig(PersonalConfig());
  auto d = Start({"--config", conf_}, ORVANED_SCRIPTED_PATH,
                 {"ORVANED_TEST_BACKEND=hard_fail_after_start", "ORVANED_TEST_LOOP_DELAY_MS=50"});
  ASSERT_TRUE(WaitForLog("Error: enforcement HARD_FAILED; recording failure + backing off"));
  ASSERT_TRUE(WaitForLog("Error: sleeping 30 seconds before exit (launchd will respawn)"));
  std::string state = ReadFileText(root_ + "/state/failure-state.json");
  EXPECT_TRUE(std::regex_match(state, std::regex(R"(\{"count":1,"last_failure_at":\d+\})"))) << state;
  // A stop request ends the back-off early with a clean exit.
  kill(d->pid(), SIGTERM);
  ASSERT_TRUE(d->WaitExit(5s));
  EXPECT_EQ(d->status(), 0);
  EXPECT_NE(ReadFileText(log_).find("Didizode daemon stopped"), std::string::npos);
}

// Start-up failures: the exit status, what standard error says, what the log
// says and what it must not say.
TEST_F(OrvanedTest, FailureExits) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> env;  // set: the scripted test build with this environment
    int status;
    std::string stderr_has;        // empty: not checked
    std::vector<std::string> log_has;
    std::string log_lacks;         // empty: not checked
  };
  const Case cases[] = {
      {"client refused, then start fails: the enforcement restart exit",
       PersonalConfig(),
       {"ORVANED_TEST_BACKEND=client_refused_then_start_fails", "ORVANED_TEST_LOOP_DELAY_MS=10"},
       43,
       "",
       {"Enforcement SETUP_BLOCKED (needs_full_disk_access) — control plane stays up; Run loop will "
        "retry. detail=es_new_client=ERR_NOT_PERMITTED",
        "enforcement recovery: Phase B failed — narrow teardown + exit(43)"},
       "Orvane daemon exited cleanly"},
      {"backend that cannot start",
       PersonalConfig(),
       {"ORVANED_TEST_BACKEND=start_fails"},
       1,
       "Error: daemon init failed (rc=-1)",
       {"Warning: backend failed to reach enforcing (enforcement_unavailable) — failing Init"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing: no log, no stored state of an earlier run.
    ::unlink(log_.c_str());
    testsupport::RemoveTree(root_ + "/state");
    mkdir((root_ + "/state").c_str(), 0755);
    WriteConfig(c.config);
    auto d = Start({"--config", conf_}, c.env.empty() ? std::string() : std::string(ORVANED_SCRIPTED_PATH), c.env);
    ASSERT_TRUE(d->WaitExit(15s));
    EXPECT_EQ(d->status(), c.status);
    if (!c.stderr_has.empty()) {
      EXPECT_NE(d->Stderr().find(c.stderr_has), std::string::npos) << d->Stderr();
    }
    const std::string log = ReadFileText(log_);
    for (const std::string& line : c.log_has) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (!c.log_lacks.empty()) {
      EXPECT_EQ(log.find(c.log_lacks), std::string::npos) << log;
    }
  }
}

// Nothing listens at the server's address: enrolment fails, and the daemon
// runs on without a link (it enforces what it has and tries again), never
// logging the install token.
TEST_F(OrvanedTest, InstallTokenIsNeverLogged) {
  WriteConfig("edition=team\nserver_url=https://127.0.0.1:9\ndb_path=" + root_ + "/state/orvane.db\nlog_file=" + log_ +
              "\nsocket_path=\n");
  auto d = Start({"--config", conf_}, std::string(), {"VANTORELL_INSTALL_TOKEN=sekrit-token-value"});
  ASSERT_TRUE(WaitForLog(" WARN  server link: no agent token, and enrolment failed")) << ReadFileText(log_);
  EXPECT_TRUE(d->Running());
  EXPECT_EQ(d->Stop(), 0);
  EXPECT_EQ(ReadFileText(log_).find("sekrit"), std::string::npos);
  EXPECT_EQ(d->Stderr().find("sekrit"), std::string::npos);
}

// The daemon's log on a disk that fills up while it runs: the line that no
// longer fits is cut back whole, never left half written, and after the
// disk has room again the next start's first line stands on its own.
TEST(OrvanedLog, AFullDiskLeavesNoHalfLine) {
  testsupport::RealDaemon daemon;
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk =
      testsupport::SmallTmpfs::Mount(daemon.root() + "/logs", 1 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(disk->Fill());
  // Each refused save is a log line; they go on until one no longer fits.
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        daemon.Request(R"({"cmd":"set_local_policy"})");
        return daemon.Stderr().find("logger: writing " + daemon.log_path() + " failed") != std::string::npos;
      },
      20s, 1ms))
      << daemon.Stderr();
  ASSERT_EQ(daemon.Stop(), 0);
  disk->Free();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);

  const std::string text = ReadFileText(daemon.log_path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::regex line_start(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [A-Z]+ +)");
  const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [A-Z])");
  std::istringstream lines(text);
  int starts = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, line_start)) << line;
    const auto stamps = std::distance(std::sregex_iterator(line.begin(), line.end(), timestamp), std::sregex_iterator());
    EXPECT_EQ(stamps, 1) << line;  // no line glued to another
    starts += line.find("Orvane daemon starting") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(starts, 2);
  EXPECT_NE(text.find("policy field missing"), std::string::npos);
}

}  // namespace
