// Observe-only mode: the log lines, muting by base name, the private log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/es/observe_only.h"
#include "platform/endpoint_security/simulated_kernel.h"
#include "tests/platform/endpoint_security/clean_simulator.h"
#include "shared/json/json_text.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace vantorell::mac {
namespace {

using namespace std::chrono_literals;

using testsupport::ReadFileText;

// Rereads the whole file every 10 ms for up to 10 s and returns false if the text never appears.
// Text left by an earlier run in the same file also matches.
bool WaitFor(const std::string& path, const std::string& needle) {
  return testsupport::PollUntil([&] { return ReadFileText(path).find(needle) != std::string::npos; }, 10s, 10ms);
}

EsProcessSpec Proc(int32_t pid, uint32_t version, const std::string& exe) {
  EsProcessSpec p;
  p.pid = pid;
  p.pidversion = version;
  p.ppid = 1;
  p.euid = 501;
  p.exe = exe;
  return p;
}

// Runs observe-only mode on its own thread against the simulator. A test that calls Run must also
// call Stop, since destroying a thread that was not joined ends the process. It must first see the
// run ready, because a stop requested too early is lost when the run resets its flag.
class ObserveOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir(testsupport::ScratchPath("es-obs-"));
    log_ = dir_ + "/observe.log";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Run(const std::string& mute) {
    // The mute name is captured by copy because the thread outlives this call. exit_code_ needs no
    // lock: it is read after the join in Stop.
    runner_ = std::thread([this, mute] { exit_code_ = RunObserveOnlyWithLog(mute, log_, false); });
  }
  int Stop() {
    RequestObserveOnlyStop();
    runner_.join();
    return exit_code_;
  }

  std::string dir_, log_;
  std::thread runner_;
  // Differs from the results the tests expect, 0 and 1, so a run that never stored its result
  // shows.
  int exit_code_ = -1;
};

TEST_F(ObserveOnlyTest, WritesOneJsonLinePerEventAndMutesByBaseName) {
  Run("noisy");
  ASSERT_TRUE(WaitFor(log_, "OBS_DIAG: observe_only ready. Subscribed to AUTH_EXEC + NOTIFY_FORK + NOTIFY_EXIT. "
                            "Muting on basename: noisy\n"));
  EsSimulator& sim = EsSimulator::Instance();

  EsMessageSpec exec;
  exec.type = ES_EVENT_TYPE_AUTH_EXEC;
  exec.process = Proc(10, 1, "/bin/zsh");
  exec.target = Proc(10, 2, "/usr/bin/tool");
  // With 25 arguments, argc stays 25 while the logged list ends after a19 with a "...truncated"
  // entry.
  for (int i = 0; i < 25; ++i) exec.args.push_back("a" + std::to_string(i));
  // These arguments test escaping: control characters become JSON escapes, valid UTF-8 passes
  // unchanged, and the stray byte 0xFF becomes U+FFFD, so the line remains valid JSON.
  exec.args[1] = "tab\there\x01";
  exec.args[2] = "caf\xC3\xA9";
  exec.args[3] = "bad\xFF";
  EsAnswer a = sim.Deliver(exec);
  EXPECT_EQ(a.result, ES_AUTH_RESULT_ALLOW);
  // An allow that was cached could let later execs through without a message, and they would be
  // missing from the log.
  EXPECT_FALSE(a.cache);

  EsMessageSpec noisy = exec;
  noisy.args.clear();
  noisy.process = Proc(11, 1, "/bin/zsh");
  // The base name of the target path is what matches "noisy". The mute then applies to the new
  // image, pid 11 at pidversion 5, not to the calling zsh at pidversion 1.
  noisy.target = Proc(11, 5, "/opt/bin/noisy");
  EXPECT_EQ(sim.Deliver(noisy).result, ES_AUTH_RESULT_ALLOW);

  EsMessageSpec fork;
  fork.type = ES_EVENT_TYPE_NOTIFY_FORK;
  fork.action = ES_ACTION_TYPE_NOTIFY;
  fork.process = Proc(10, 2, "/usr/bin/tool");
  fork.child = Proc(12, 3, "/usr/bin/tool");
  sim.Deliver(fork);
  EsMessageSpec exit_msg;
  exit_msg.type = ES_EVENT_TYPE_NOTIFY_EXIT;
  exit_msg.action = ES_ACTION_TYPE_NOTIFY;
  exit_msg.process = Proc(12, 3, "/usr/bin/tool");
  exit_msg.exit_status = -1;
  sim.Deliver(exit_msg);
  // The muted process raises nothing more.
  EsMessageSpec again = noisy;
  again.process = Proc(11, 5, "/opt/bin/noisy");
  EXPECT_EQ(sim.Deliver(again).reason, "muted");
  EXPECT_EQ(Stop(), 0);

  const std::string text = ReadFileText(log_);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> obs;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests for a prefix; the OBS_DIAG lines are skipped.
    if (line.rfind("OBS {", 0) == 0) {
      obs.push_back(line.substr(4));
      EXPECT_TRUE(json::IsValidJson(obs.back())) << line;
    }
  }
  // Two execs, one fork and one exit; the event from the muted process adds no line.
  ASSERT_EQ(obs.size(), 4u) << text;
  EXPECT_EQ(obs[0].rfind(R"({"event":"AUTH_EXEC","ts_ns":)", 0), 0u);
  EXPECT_NE(obs[0].find(R"("caller_pid":10,"caller_pidversion":1,"caller_ppid":1,"caller_uid":501,)"
                        R"("caller_executable":"/bin/zsh","caller_signing_id":"","caller_team_id":"",)"
                        R"("caller_is_es_client":false,"caller_is_platform":false,"caller_is_muted":false,)"),
            std::string::npos)
      << obs[0];
  // The UTF-8 bytes sit in ordinary literals between the raw ones, because a raw string does not
  // interpret \x escapes.
  EXPECT_NE(obs[0].find(R"("argc":25,"argv":["a0","tab\there\u0001","caf)" "\xC3\xA9" R"(","bad)" "\xEF\xBF\xBD"),
            std::string::npos)
      << obs[0];
  EXPECT_NE(obs[0].find(R"("a19","...truncated"],"envc":0})"), std::string::npos) << obs[0];
  // The exec that triggers the mute is itself logged, still with target_is_muted false.
  EXPECT_NE(obs[1].find(R"("target_is_muted":false,"argc":0,"argv":[],)"), std::string::npos) << obs[1];
  EXPECT_NE(text.find("OBS_DIAG: muted pid=11 pidversion=5 basename=noisy rc=0\n"), std::string::npos) << text;
  EXPECT_EQ(obs[2].rfind(R"({"event":"NOTIFY_FORK")", 0), 0u);
  EXPECT_NE(obs[2].find(R"("child_is_muted":false})"), std::string::npos) << obs[2];
  EXPECT_NE(obs[3].find(R"("process_pid":12,)"), std::string::npos);
  EXPECT_NE(obs[3].find(R"("exit_code":-1})"), std::string::npos);
  EXPECT_NE(text.find("OBS_DIAG: observe_only exiting cleanly.\n"), std::string::npos);

  struct stat st{};
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds every process's arguments

  // A later run's client starts with none of the earlier run's mutes.
  Run("");
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        // The second run appends to the same log, so the ready line counts only when found after
        // the first run's exit line.
        const std::string now = ReadFileText(log_);
        return now.find("OBS_DIAG: observe_only ready.", now.find("OBS_DIAG: observe_only exiting cleanly.")) !=
               std::string::npos;
      },
      10s));
  EXPECT_EQ(sim.Deliver(again).kind, EsAnswer::Kind::kAuth);
  EXPECT_EQ(Stop(), 0);
  // Dropping the first run's length leaves just what the second run wrote.
  const std::string second = ReadFileText(log_).substr(text.size());
  EXPECT_NE(second.find(R"("target_pid":11,"target_pidversion":5,)"), std::string::npos) << second;
  EXPECT_EQ(second.find(R"("target_is_muted":true)"), std::string::npos) << second;
}

TEST_F(ObserveOnlyTest, NeverFollowsASymlinkedLog) {
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep\n";
  ASSERT_EQ(symlink(victim.c_str(), log_.c_str()), 0);
  // The log lines are expected on stderr here, so capture must begin before the run starts.
  testing::internal::CaptureStderr();
  Run("");
  // Stop only once the client is subscribed (the run resets the stop flag).
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The log path is a link to the victim, so readiness is read from the simulator instead. On
  // timeout the loop simply ends, and Stop still joins the thread.
  while (std::chrono::steady_clock::now() < end) {
    auto clients = EsSimulator::Instance().Clients();
    if (!clients.empty() && !EsSimulator::Instance().Subscriptions(clients[0]).empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Stop(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFileText(victim), "keep\n");
  EXPECT_NE(err.find("OBS_DIAG: observe_only ready."), std::string::npos) << err;
}

TEST_F(ObserveOnlyTest, RefusedClientEndsWithOne) {
  // The simulator is one shared instance, so the result is set back to 0 below; otherwise later
  // tests would be refused a client too. The run returns by itself, so it needs neither a thread
  // nor Stop.
  EsSimulator::Instance().SetNewClientResult(3);
  EXPECT_EQ(RunObserveOnlyWithLog("", log_, false), 1);
  EsSimulator::Instance().SetNewClientResult(0);
  EXPECT_EQ(ReadFileText(log_), "OBS_DIAG: es_new_client failed: 3 (need ES entitlement)\n");
}

}  // namespace
}  // namespace vantorell::mac
