// A real orvaned on a temporary root for end-to-end tests: personal edition,
// offline, its control socket, the Endpoint Security simulator's injection
// socket and the enforce-query socket under /tmp, and a fake authorization
// authority that vouches for one right.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/ctl/tool_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/unix_socket.h"

namespace ctltest {

// One request line over a UNIX socket, the whole reply back.
inline std::string SendLine(const std::string& path, const std::string& line) {
  return testsupport::ExchangeOverUnixSocket(path, line + "\n");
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
    testsupport::SpawnSpec spec;  // this process's environment, output to /dev/null
    spec.args = {binary, "--socket", sock, "--accept", accept};
    authority_pid_ = testsupport::SpawnChild(spec);
    if (authority_pid_ < 0) return false;
    return testsupport::PollUntil([&] { return std::filesystem::exists(sock); }, std::chrono::seconds(10));
  }

  bool Start() {
    pid_ = testsupport::SpawnChild({.args = {ORVANED_PATH, "--config", root_ + "/orvane.conf"},
                                    .env = std::vector<std::string>{"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin"},
                                    .stderr_path = root_ + "/stderr"});
    if (pid_ < 0) return false;
    bool up = false;
    testsupport::PollUntil(
        [&] {
          up = SendLine(ctl_socket_, "{\"cmd\":\"status\"}").rfind("{\"working_mode\"", 0) == 0;
          if (!up && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // it ended: stop waiting
          return up || pid_ < 0;
        },
        std::chrono::seconds(20));
    return up;
  }

  void Stop() {
    if (pid_ <= 0) return;
    testsupport::StopChild(pid_, std::chrono::seconds(10));
    pid_ = -1;
  }

  // SIGKILL: no shutdown code of the daemon runs.
  void Kill() {
    if (pid_ <= 0) return;
    testsupport::KillChild(pid_);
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
    std::string reply;
    testsupport::PollUntil(
        [&] {
          reply = SendLine(ctl_socket_, "{\"cmd\":\"get_events\",\"limit\":500}");
          return reply.find(needle) != std::string::npos;
        },
        limit, std::chrono::milliseconds(50));
    return reply;
  }

  const std::string& root() const { return root_; }
  const std::string& state() const { return state_; }
  const std::string& ctl_socket() const { return ctl_socket_; }
  const std::string& inject_socket() const { return inject_socket_; }
  const std::string& enforce_socket() const { return enforce_socket_; }
  std::string log() const { return testsupport::ReadFileText(log_) + testsupport::ReadFileText(root_ + "/stderr"); }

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
