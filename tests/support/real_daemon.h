// The one way tests run the real orvaned: a temporary VANTORELL_ROOT, a
// configuration file written for it, the daemon started and waited for on
// every socket the test uses (control, and when configured the enforce-query
// socket and the Endpoint Security simulator's injection socket), stopped with
// SIGTERM and killed when it overstays; beside it, when asked, a fake
// authority, the authority with its fixture authenticator, or the real
// orvane-authority.
//
// The daemon sees only the test's own processes and what descends from them
// (the process scope of the Linux stand-in): a process elsewhere on the
// machine, named like an AI tool, never changes what it watches. The test
// process adopts the orphans its tools leave, so they stay in view.
//
// The default layout puts every socket at its built-in place under the root
// (/var/run/vantorell/...), so code that resolves built-in paths through
// VANTORELL_ROOT finds them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/unix_socket.h"

namespace testsupport {

// The built binaries the fixture runs.
const char* OrvanedPath();
// orvaned whose waits between syncs are a twentieth of the shipped ones (or
// cut by ORVANED_TEST_SYNC_DELAY_DIVISOR in its environment), for tests that
// script the management server's answers.
const char* OrvanedQuickSyncPath();
const char* OrvanectlPath();
const char* AuthorityFixturePath();  // orvane-authority with the fixture authenticator
const char* AuthorityPath();         // orvane-authority (PAM)

// One orvaned process: its exit status once it has ended, its standard error.
class DaemonProcess {
 public:
  DaemonProcess(pid_t pid, std::string stderr_path) : pid_(pid), stderr_path_(std::move(stderr_path)) {}
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the process to end: its exit status (128 + signal
  // when killed), or nullopt while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True while the process has not ended (reaps it when it has).
  bool Running();
  // SIGTERM, a wait of `limit`, then SIGKILL: the exit status (-1 when it had
  // to be killed).
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int sig) const;
  std::optional<int> status() const { return status_; }
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stderr_path_;
};

class RealDaemon {
 public:
  struct Options {
    std::string local_policy;            // written as applist_local_policy.json when set
    std::string extra_config;            // more key=value lines
    bool control_socket = true;          // socket_path (else the key is written empty)
    bool simulator = true;               // es_simulator_socket
    bool enforce_socket = false;         // enforce_socket_path
    std::string log_level = "debug";     // empty: the daemon's default
    std::vector<std::string> extra_env;  // "NAME=value" for the daemon
    std::string binary;                  // the orvaned build Start runs (empty: orvaned)
    std::string root_prefix = ScratchPath("od.");
  };

  RealDaemon() : RealDaemon(Options{}) {}
  explicit RealDaemon(Options options);
  // Stops the daemon and any authority, then removes the root.
  ~RealDaemon();
  RealDaemon(const RealDaemon&) = delete;
  RealDaemon& operator=(const RealDaemon&) = delete;

  // --- configuration --------------------------------------------------------
  // The key=value lines the fixture writes for its options (personal edition,
  // offline, database, log, sockets, no outbound checks), plus `extra`.
  std::string ConfigText(const std::string& extra = std::string()) const;
  // Replaces the configuration file with `text` as written (empty: no file).
  void WriteConfig(const std::string& text) const;
  // Makes `uid` the console user of this root (an active local session).
  void SetConsoleUser(uint32_t uid) const;

  // --- authorities (at the built-in authority socket) -----------------------
  // A fake that answers every check of an authorization as valid.
  void StartFakeAuthority();
  // The authority with its fixture authenticator; each entry is "UID:PASSWORD".
  bool StartFixtureAuthority(const std::vector<std::string>& accept);
  // The real orvane-authority (PAM) with `env` added to its environment.
  bool StartRealAuthority(const std::vector<std::string>& env);

  // --- the daemon -----------------------------------------------------------
  // Starts the daemon on the configuration file and waits for every socket
  // its options configure; false when it ended or was not ready in time.
  bool Start();
  // SIGTERM, wait, SIGKILL on the deadline: the exit status (-1 when killed
  // or not running).
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The running daemon started by Start (nullptr when none).
  DaemonProcess* process() { return main_.get(); }
  pid_t pid() const { return main_ ? main_->pid() : -1; }
  // Starts another process on this root without waiting for anything:
  // `binary` (default orvaned) with `args` (default --config <file>), this
  // root's environment plus `extra_env`; nothing inherited.
  std::unique_ptr<DaemonProcess> Launch(const std::vector<std::string>& args = {}, const std::string& binary = "",
                                        const std::vector<std::string>& extra_env = {});

  // --- talking to it --------------------------------------------------------
  // One request line on the control socket: the whole reply.
  std::string Request(const std::string& line) const;
  // orvanectl against this daemon.
  RunResult Ctl(std::vector<std::string> args, const std::string& stdin_text = std::string()) const;
  // One line on the injection socket: the answer line.
  std::string Inject(const std::string& line) const;
  // Polls get_events until `needle` shows up: the last reply.
  std::string WaitForEvents(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Polls the log file until `needle` occurs at least `count` times.
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10),
                  size_t count = 1) const;

  // --- where things are -----------------------------------------------------
  const std::string& root() const { return root_; }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }
  const std::string& state() const { return state_; }
  const std::string& config_path() const { return config_; }
  const std::string& ctl_socket() const { return ctl_socket_; }
  const std::string& inject_socket() const { return inject_socket_; }
  const std::string& enforce_socket() const { return enforce_socket_; }
  const std::string& authority_socket() const { return authority_socket_; }
  const std::string& log_path() const { return log_; }
  std::string LogText() const;
  // The standard error of the daemon started last by Start.
  std::string Stderr() const;
  // Log and standard error together, for failure messages.
  std::string log() const { return start_failure_ + LogText() + Stderr(); }
  std::vector<std::string> Environment() const;

 private:
  bool SocketsReady() const;
  void StopAuthority();

  Options options_;
  std::string root_, state_, config_, ctl_socket_, inject_socket_, enforce_socket_, authority_socket_, log_;
  std::string main_stderr_;
  std::string start_failure_;  // why the last Start returned false
  std::unique_ptr<DaemonProcess> main_;
  std::unique_ptr<FakeServer> fake_authority_;
  pid_t authority_pid_ = -1;
  int runs_ = 0;
};

}  // namespace testsupport
