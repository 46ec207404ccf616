// The real orvaned on a temporary root: seeding the local policy from the
// starter, load failures that leave the daemon running, and a local agent
// that collides with a built-in tool.
#ifdef ORVANED_PATH

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tests/support/child_process.h"

namespace vantorell::applist {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileText;
using testing::TempDir;
using testing::WriteFileText;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class DaemonRun {
 public:
  DaemonRun(const TempDir& root, const std::string& conf, int index) : err_(root / ("stderr." + std::to_string(index))) {
    pid_ = testsupport::SpawnChild({.args = {ORVANED_PATH, "--config", conf},
                                    .env = std::vector<std::string>{"VANTORELL_ROOT=" + root.path(), "PATH=/usr/bin:/bin"},
                                    .stderr_path = err_});
    EXPECT_GT(pid_, 0);
  }
  ~DaemonRun() {
    if (pid_ > 0 && !exited_) testsupport::KillChild(pid_);
  }
  std::string Stderr() const { return ReadFileText(err_); }
  bool Running() {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }
  // SIGTERM and a bounded wait; the exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    const std::optional<int> status = testsupport::WaitChildExit(pid_, 5s);
    if (!status) return -1;
    exited_ = true;
    return *status;
  }

 private:
  std::string err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// One request on the control socket; the whole reply ("" when unreachable).
std::string Ask(const std::string& socket_path, const std::string& request) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    const std::string line = request + "\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

class PolicyDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((root_ / "state").c_str(), 0755);
    mkdir((root_ / "logs").c_str(), 0755);
    conf_ = root_ / "orvane.conf";
    log_ = root_ / "logs/orvaned.log";
    policy_ = root_ / "state/applist_local_policy.json";
    starter_ = root_ / "state/applist_local_policy_starter.json";
    WriteFileText(conf_, "edition=personal\n"
                     "db_path=" + root_ / "state/orvane.db\n"
                     "log_file=" + log_ + "\n"
                     "socket_path=" + root_ / "run/vantorell.sock\n"
                     "announcements_check_enabled=0\n");
  }

  // Starts the daemon and waits until it runs its main loop.
  std::unique_ptr<DaemonRun> Start() {
    const size_t before = Count(ReadFileText(log_), "Didizode daemon running");
    auto d = std::make_unique<DaemonRun>(root_, conf_, runs_++);
    for (int i = 0; i < 1000 && Count(ReadFileText(log_), "Didizode daemon running") == before; ++i) {
      if (!d->Running()) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(Count(ReadFileText(log_), "Didizode daemon running"), before) << d->Stderr();
    EXPECT_TRUE(d->Running()) << d->Stderr();
    return d;
  }

  TempDir root_;
  std::string conf_, log_, policy_, starter_;
  int runs_ = 0;
};

TEST_F(PolicyDaemonTest, FirstStartSeedsFromTheStarterOnce) {
  const std::string starter =
      "{\n  \"version\": 3,\n  \"file_rules\": [{\"id\":\"deny-ssh\",\"path\":\"/Users/*/.ssh/**\","
      "\"operation\":\"any\",\"action\":\"deny\"}]\n}\n";
  WriteFileText(starter_, starter);
  const std::string seeded_line = "vantorell: local policy was missing; re-seed from the starter: seeded\n";

  auto first = Start();
  EXPECT_EQ(Count(first->Stderr(), seeded_line), 1u) << first->Stderr();
  EXPECT_EQ(ReadFileText(policy_), starter);
  struct stat st {};
  ASSERT_EQ(stat(policy_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(first->Stderr().find("local policy load failed (path=" + policy_), std::string::npos);
  EXPECT_EQ(first->Stop(), 0);

  auto second = Start();
  EXPECT_EQ(second->Stderr().find("re-seed from the starter"), std::string::npos) << second->Stderr();
  EXPECT_EQ(ReadFileText(policy_), starter);
  EXPECT_EQ(second->Stop(), 0);
}

TEST_F(PolicyDaemonTest, LoadFailuresAreReportedAndTheDaemonKeepsRunning) {
  struct Case {
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {[&] {
         WriteFileText(policy_, R"({"version":2,"file_rules":[{"id":"f","path":"","operation":"any","action":"deny"}]})");
       },
       "validation: E_RULE_INVALID \u2014 file_rule has empty path"},
      {[&] { WriteFileText(policy_, ""); }, "file is empty"},
      {[&] {
         unlink(policy_.c_str());
         mkdir(policy_.c_str(), 0755);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    c.make();
    auto d = Start();
    EXPECT_NE(d->Stderr().find("vantorell: local policy load failed (path=" + policy_ + "): " + c.reason + "\n"),
              std::string::npos)
        << d->Stderr();
    EXPECT_EQ(d->Stop(), 0);
  }
}

TEST_F(PolicyDaemonTest, CollidingLocalAgentIsDroppedWithALogLine) {
  WriteFileText(policy_, R"({"version":1,"agents":[{"name":"claude","enabled":true},{"name":"aider"}]})");
  auto d = Start();
  const std::string log = ReadFileText(log_);
  EXPECT_NE(log.find("init: dropping invalid local agent 'claude' (local agent 'claude' collides with a bundled agent; "
                     "a local row for a bundled name may only disable it ({name, enabled:false}))"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("dropping invalid local agent 'aider'"), std::string::npos);
  EXPECT_EQ(d->Stop(), 0);
}

TEST_F(PolicyDaemonTest, ControlSocketServesTheNormalisedPolicyAndTheVolumeTable) {
  WriteFileText(policy_, R"({"version":1,"process_rules":[{"id":"r","app":"/bin/x","action":"deny"}]})");
  auto d = Start();
  const std::string sock = root_ / "run/vantorell.sock";
  EXPECT_NE(Ask(sock, R"({"cmd":"get_local_policy"})")
                .find(R"("policy":{"version":1,"default_action":"log","process_rules":[{"id":"r","agent":"*","app":"/bin/x","action":"deny","no_event":false,"enabled":true,"source":"local"}],"file_rules":[],"network_rules":[],"agents":[]})"),
            std::string::npos);
  // Linux volumes are all of unknown kind; the table is built and watched.
  std::string volumes;
  for (int i = 0; i < 200; ++i) {
    volumes = Ask(sock, R"({"cmd":"get_volumes"})");
    if (volumes.find("\"generation\":0,") == std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(volumes.rfind(R"({"schema_version":1,"generation":)", 0), 0u) << volumes;
  EXPECT_NE(volumes.find(R"("watcher_running":true)"), std::string::npos) << volumes;
  EXPECT_EQ(volumes.find(R"("kind":"ci_apfs")"), std::string::npos);
  EXPECT_EQ(d->Stop(), 0);
}

}  // namespace
}  // namespace vantorell::applist

#endif  // ORVANED_PATH
