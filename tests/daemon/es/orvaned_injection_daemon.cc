// The real orvaned on a temporary root with the Endpoint Security injection
// socket on: subscription at start, evaluator verdicts for injected
// messages, the fallback for an unhandled AUTH type, and a refused client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

class OrvanedEsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/es-d-XXXXXX";
    root_ = mkdtemp(tmpl);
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
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }

  void StartDaemon(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> args = {ORVANED_PATH, "--config", root_ + "/orvane.conf"};
    std::vector<std::string> env = {"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = root_ + "/stderr";
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid_, ORVANED_PATH, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }

  bool WaitForLog(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Slurp(log_).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  bool Connect() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, sock_.c_str(), sizeof(addr.sun_path) - 1);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string Ask(const std::string& line) {
    const std::string out = line + "\n";
    if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return "";
    std::string reply;
    char c;
    while (recv(fd_, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
    return reply;
  }

  int StopDaemon() {
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string root_, log_, sock_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// A known AI tool's process (by executable name) and its file operations.
const char kAgentProc[] = R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";

TEST_F(OrvanedEsTest, AnswersInjectedMessagesFromTheEvaluator) {
  StartDaemon();
  ASSERT_TRUE(WaitForLog("esf_manager: startup es_clear_cache issued (poison flush)")) << Slurp(log_);
  EXPECT_NE(Slurp(log_).find("esf_manager: subscribed to AUTH_EXEC, AUTH_OPEN, AUTH_UNLINK, AUTH_RENAME, "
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
      << Slurp(log_);
  EXPECT_TRUE(WaitForLog("AUTH_OPEN DENY pid=3999001 path=/secret/key mode=rw"));
  close(fd_);
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(OrvanedEsTest, RefusedClientKeepsTheDaemonUpInSetupBlocked) {
  StartDaemon({"VANTORELL_ES_NEW_CLIENT_RESULT=4"});
  ASSERT_TRUE(WaitForLog("esf_manager: es_new_client failed: 4")) << Slurp(log_);
  EXPECT_TRUE(WaitForLog("SETUP_BLOCKED")) << Slurp(log_);  // the core's setup-blocked path, not a failure exit
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(R"({"type":1,"process":{"pid":1,"pidversion":1,"exe":"/x"},"file":"/tmp/a"})"),
            R"({"answer":"no answer","reason":"no client"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(kill(pid_, 0), 0);  // still running
  close(fd_);
  EXPECT_EQ(StopDaemon(), 0);
}

}  // namespace
