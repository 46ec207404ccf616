// A real orvaned on a temporary root for end-to-end tests: personal edition,
// offline, its control socket, the Endpoint Security simulator's injection
// socket and the enforce-query socket under /tmp, and a fake authorization
// authority that vouches for one right.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ctl/tool_harness.h"

namespace ctltest {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One request line over a UNIX socket, the whole reply back.
inline std::string SendLine(const std::string& path, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  WriteAllFd(fd, line + "\n");
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The 32-byte external form 0x11 x 32, as auth_ref.
inline const char* kTestAuthRef() { return "ERERERERERERERERERERERERERERERERERERERERERE="; }

class TempDaemon {
 public:
  struct Options {
    std::string local_policy;        // written as applist_local_policy.json when set
    std::string extra_config;        // more key=value lines
    bool enforce_socket = false;
    bool simulator = true;
  };

  explicit TempDaemon(Options options) : options_(std::move(options)) {
    root_ = MakeTempDir();
    state_ = root_ + "/state";
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(root_ + "/var/run/vantorell");
    ctl_socket_ = root_ + "/var/run/vantorell/vantorell.sock";
    inject_socket_ = root_ + "/var/run/vantorell/es-sim.sock";
    enforce_socket_ = root_ + "/var/run/vantorell/enforce.sock";
    log_ = root_ + "/orvaned.log";
    if (!options_.local_policy.empty()) std::ofstream(state_ + "/applist_local_policy.json") << options_.local_policy;
    std::ofstream conf(root_ + "/orvane.conf");
    conf << "edition=personal\n"
         << "db_path=" << state_ << "/orvane.db\n"
         << "socket_path=" << ctl_socket_ << "\n"
         << "log_file=" << log_ << "\n"
         << "log_level=debug\n"
         << "announcements_check_enabled=0\n"
         << "usage_ping_enabled=0\n";
    if (options_.simulator) conf << "es_simulator_socket=" << inject_socket_ << "\n";
    if (options_.enforce_socket) conf << "enforce_socket_path=" << enforce_socket_ << "\n";
    conf << options_.extra_config;
  }

  ~TempDaemon() {
    Stop();
    authority_.reset();
    if (authority_pid_ > 0) {
      ::kill(authority_pid_, SIGTERM);
      ::waitpid(authority_pid_, nullptr, 0);
    }
    RemoveTree(root_);
  }

  // The authority answers every check of an authorization as valid.
  void StartFakeAuthority() {
    authority_ = std::make_unique<FakeServer>(root_ + "/var/run/vantorell/authority.sock", [](int fd, const std::string&) {
      WriteAllFd(fd, "{\"status\":0,\"uid\":0}\n");
    });
  }

  // The real authority service with a fixture password table ("UID:PASSWORD").
  bool StartFixtureAuthority(const std::string& binary, const std::string& accept) {
    const std::string sock = root_ + "/var/run/vantorell/authority.sock";
    std::vector<std::string> args = {binary, "--socket", sock, "--accept", accept};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&authority_pid_, binary.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(sock)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool Start() {
    std::vector<std::string> args = {ORVANED_PATH, "--config", root_ + "/orvane.conf"};
    std::vector<std::string> env = {"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin"};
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
    int rc = posix_spawn(&pid_, ORVANED_PATH, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (SendLine(ctl_socket_, "{\"cmd\":\"status\"}").rfind("{\"working_mode\"", 0) == 0) return true;
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Runs orvanectl against this daemon.
  RunResult Ctl(std::vector<std::string> args, const std::string& stdin_text = std::string()) const {
    args.insert(args.begin(), {"--socket", ctl_socket_});
    return RunProgram(ORVANECTL_PATH, args, {"VANTORELL_ROOT=" + root_}, stdin_text);
  }

  // One line on the simulator's injection socket; its answer line.
  std::string Inject(const std::string& line) const {
    std::string reply = SendLine(inject_socket_, line);
    size_t nl = reply.find('\n');
    return nl == std::string::npos ? reply : reply.substr(0, nl);
  }

  // Polls get_events until `needle` shows up in the reply (bounded).
  std::string WaitForEvents(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string reply;
    while (std::chrono::steady_clock::now() < end) {
      reply = SendLine(ctl_socket_, "{\"cmd\":\"get_events\",\"limit\":500}");
      if (reply.find(needle) != std::string::npos) return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return reply;
  }

  const std::string& root() const { return root_; }
  const std::string& state() const { return state_; }
  const std::string& ctl_socket() const { return ctl_socket_; }
  const std::string& inject_socket() const { return inject_socket_; }
  const std::string& enforce_socket() const { return enforce_socket_; }
  std::string log() const { return Slurp(log_) + Slurp(root_ + "/stderr"); }

 private:
  Options options_;
  std::string root_, state_, ctl_socket_, inject_socket_, enforce_socket_, log_;
  std::unique_ptr<FakeServer> authority_;
  pid_t pid_ = -1;
  pid_t authority_pid_ = -1;
};

// A watched AI agent for injected messages (matched by signature).
inline const char* kAgentProcess() {
  return R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude",)"
         R"("team_id":"Q6L2SF6YDW","signing_id":"com.anthropic.claude-code","parent_pid":1,"parent_pidversion":1})";
}

inline std::string StartAgentLine() {
  return std::string(R"({"type":"AUTH_EXEC","process":{"pid":3999001,"pidversion":76,"ppid":1,"euid":0,"exe":"/bin/sh"},)") +
         R"("target":)" + kAgentProcess() + R"(,"args":["claude"]})";
}

}  // namespace ctltest
