/*
 * Runs a real daemon, and on request an authority beside it, inside a temporary root that holds
 * their configuration, state, sockets and logs. The RealDaemon constructor lays out the root and
 * writes the configuration; Start then launches the daemon through Launch and polls its sockets,
 * and the request helpers talk to it over those sockets. An authority is started by a separate
 * call. DaemonProcess owns one child and remembers its exit status, which the rest relies on to
 * tell an ended daemon from a slow one.
 */
#include "tests/support/real_daemon.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/files.h"

namespace testsupport {

const char* OrvanedPath() { return ORVANED_PATH; }
const char* OrvanedQuickSyncPath() { return ORVANED_QUICK_SYNC_PATH; }
const char* OrvanectlPath() { return ORVANECTL_PATH; }
const char* AuthorityFixturePath() { return AUTHORITY_FIXTURE_PATH; }
const char* AuthorityPath() { return AUTHORITY_PATH; }

namespace {

using namespace std::chrono_literals;

// True when something listens on the UNIX socket `path`.
bool Listening(const std::string& path) {
  const int fd = ConnectUnixSocket(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string FirstLine(const std::string& text) {
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

}  // namespace

// --- DaemonProcess -----------------------------------------------------------

DaemonProcess::~DaemonProcess() {
  // A reaped pid may already belong to another process, so it is killed only while no status is
  // recorded.
  if (pid_ > 0 && !status_) KillChild(pid_);
}

std::optional<int> DaemonProcess::WaitExit(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so the first status is kept and handed out again. Without a
  // valid pid the result is nullopt, the same as for a process still running.
  if (status_ || pid_ <= 0) return status_;
  status_ = WaitChildExit(pid_, limit);
  return status_;
}

bool DaemonProcess::Running() {
  if (status_ || pid_ <= 0) return false;
  // A zero limit makes this a check without a wait; a status found here is kept for later calls.
  return !WaitExit(0ms).has_value();
}

int DaemonProcess::Stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  if (!status_) {
    ::kill(pid_, SIGTERM);
    WaitExit(limit);
  }
  if (!status_) {
    KillChild(pid_);
    // Records 128 + 9 = 137 for status(), although this call itself returns -1; it also keeps the
    // destructor from killing the pid again.
    status_ = 128 + SIGKILL;
    return -1;
  }
  return *status_;
}

void DaemonProcess::Signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string DaemonProcess::Stderr() const { return ReadFileText(stderr_path_); }

// --- RealDaemon --------------------------------------------------------------

RealDaemon::RealDaemon(Options options) : options_(std::move(options)) {
  // The daemon sees only this test's processes (VANTORELL_PROCESS_SCOPE, in
  // Environment): a process elsewhere on the machine named like an AI tool
  // changes nothing it watches. A process the test leaves behind (a tool's
  // orphan) is adopted by the test, not the system, so it stays in view.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  root_ = MakeTempDir(options_.root_prefix);
  state_ = root_ + "/state";
  const std::string run = root_ + "/var/run/vantorell";
  std::filesystem::create_directories(state_);
  std::filesystem::create_directories(root_ + "/logs");
  std::filesystem::create_directories(run);
  // Other users (tests that speak as another uid) must reach the sockets.
  for (const std::string& dir : {root_, root_ + "/var", root_ + "/var/run", run}) ::chmod(dir.c_str(), 0755);
  config_ = root_ + "/orvane.conf";
  ctl_socket_ = run + "/vantorell.sock";
  inject_socket_ = run + "/es-sim.sock";
  enforce_socket_ = run + "/enforce.sock";
  authority_socket_ = run + "/authority.sock";
  log_ = root_ + "/logs/orvaned.log";
  if (!options_.local_policy.empty()) WriteFileText(state_ + "/applist_local_policy.json", options_.local_policy);
  // Must follow the path assignments above, because ConfigText puts them into the file.
  WriteConfig(ConfigText());
}

RealDaemon::~RealDaemon() {
  // The processes go first, as their sockets, logs and database lie in the tree removed last.
  Stop();
  StopAuthority();
  RemoveTree(root_);
}

// The option lines come first, then extra_config, then `extra`. With control_socket off the key is
// still written, as a bare "socket_path=", while the simulator and enforce keys are left out
// altogether.
std::string RealDaemon::ConfigText(const std::string& extra) const {
  std::string text = "edition=personal\n"
                     "db_path=" + state_ + "/orvane.db\n"
                     "log_file=" + log_ + "\n"
                     "socket_path=" + (options_.control_socket ? ctl_socket_ : std::string()) + "\n"
                     "announcements_check_enabled=0\n"
                     "usage_ping_enabled=0\n";
  if (!options_.log_level.empty()) text += "log_level=" + options_.log_level + "\n";
  if (options_.simulator) text += "es_simulator_socket=" + inject_socket_ + "\n";
  if (options_.enforce_socket) text += "enforce_socket_path=" + enforce_socket_ + "\n";
  return text + options_.extra_config + extra;
}

void RealDaemon::WriteConfig(const std::string& text) const {
  ::unlink(config_.c_str());
  if (!text.empty()) WriteFileText(config_, text);
}

void RealDaemon::SetConsoleUser(uint32_t uid) const {
  std::filesystem::create_directories(root_ + "/run/systemd/sessions");
  ::chmod((root_ + "/run").c_str(), 0755);
  // The name c1 is fixed, so a second call replaces the session and its uid instead of adding
  // another.
  WriteFileText(root_ + "/run/systemd/sessions/c1",
                "ACTIVE=1\nREMOTE=0\nCLASS=user\nUID=" + std::to_string(uid) + "\nUSER=tester\n");
}

void RealDaemon::StartFakeAuthority() {
  // The answer is the same whatever the request says.
  fake_authority_ = std::make_unique<FakeServer>(
      authority_socket_, [](int fd, const std::string&) { WriteAllFd(fd, "{\"status\":0,\"uid\":0}\n"); });
}

bool RealDaemon::StartFixtureAuthority(const std::vector<std::string>& accept) {
  SpawnSpec spec;
  spec.args = {AuthorityFixturePath(), "--socket", authority_socket_};
  for (const std::string& entry : accept) {
    spec.args.push_back("--accept");
    spec.args.push_back(entry);
  }
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  spec.stderr_path = root_ + "/authority.err";
  spec.close_inherited = true;
  authority_pid_ = SpawnChild(spec);
  if (authority_pid_ < 0) return false;
  // The child counts as started once its socket accepts a connection. After a timeout
  // authority_pid_ stays set, so StopAuthority still ends the process.
  return PollUntil([&] { return Listening(authority_socket_); }, 10s);
}

bool RealDaemon::StartRealAuthority(const std::vector<std::string>& env) {
  SpawnSpec spec;
  spec.args = {AuthorityPath(), "--socket", authority_socket_};
  std::vector<std::string> full = {"PATH=/usr/bin:/bin"};
  // The caller's entries come after the default PATH; they are added to it, not put in its place.
  full.insert(full.end(), env.begin(), env.end());
  spec.env = full;
  spec.stderr_path = root_ + "/authority.err";
  spec.close_inherited = true;
  authority_pid_ = SpawnChild(spec);
  if (authority_pid_ < 0) return false;
  return PollUntil([&] { return Listening(authority_socket_); }, 10s);
}

void RealDaemon::StopAuthority() {
  fake_authority_.reset();
  if (authority_pid_ > 0) StopChild(authority_pid_, 5s);
  // Forgets the pid so that a second call cannot signal a process that has since taken the number.
  authority_pid_ = -1;
}

std::vector<std::string> RealDaemon::Environment() const {
  std::vector<std::string> env = {"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin",
                                  "VANTORELL_PROCESS_SCOPE=" + std::to_string(::getpid())};
  env.insert(env.end(), options_.extra_env.begin(), options_.extra_env.end());
  return env;
}

std::unique_ptr<DaemonProcess> RealDaemon::Launch(const std::vector<std::string>& args, const std::string& binary,
                                                  const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv = {binary.empty() ? std::string(OrvanedPath()) : binary};
  // Given args replace the default ones entirely: a caller who passes some and wants the fixture's
  // configuration must add --config too.
  if (args.empty()) {
    argv.insert(argv.end(), {"--config", config_});
  } else {
    argv.insert(argv.end(), args.begin(), args.end());
  }
  std::vector<std::string> env = Environment();
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // Each launch gets its own file, stderr.0, then stderr.1 and so on, so a restart does not
  // overwrite earlier output.
  const std::string err = root_ + "/stderr." + std::to_string(runs_++);
  // Only what the daemon opens itself: nothing inherited from the runner.
  const pid_t pid = SpawnChild({.args = argv, .env = env, .stderr_path = err, .close_inherited = true});
  // A failed spawn also yields an object, with a negative pid that its methods check for. The
  // caller owns it, and dropping it kills a process still running.
  return std::make_unique<DaemonProcess>(pid, err);
}

bool RealDaemon::SocketsReady() const {
  // The control socket has to answer a status request with the expected beginning; for the other
  // two an accepted connection is enough.
  if (options_.control_socket &&
      Request("{\"cmd\":\"status\"}").rfind("{\"working_mode\"", 0) != 0) {
    return false;
  }
  if (options_.simulator && !Listening(inject_socket_)) return false;
  if (options_.enforce_socket && !Listening(enforce_socket_)) return false;
  return true;
}

bool RealDaemon::Start() {
  // An earlier daemon must end first, since both would use the same database and sockets.
  Stop();
  start_failure_.clear();
  main_ = Launch({}, options_.binary);
  // Launch has already raised runs_, so the first start, with runs_ now 1, reads stderr.0.
  main_stderr_ = root_ + "/stderr." + std::to_string(runs_ - 1);
  if (main_->pid() < 0) return false;
  bool ready = false;
  // The poll also ends when the daemon dies, so its result says nothing about success; `ready`
  // does.
  PollUntil(
      [&] {
        ready = SocketsReady();
        return ready || !main_->Running();  // an ended daemon will never be ready
      },
      20s);
  if (!ready) {
    // Running has stored the status if the daemon ended, so an empty one here means the time ran
    // out.
    const std::optional<int> status = main_->status();
    start_failure_ = status ? "orvaned ended with status " + std::to_string(*status) + " before its sockets were ready\n"
                            : std::string("orvaned's sockets were not ready within 20 s\n");
  }
  return ready;
}

int RealDaemon::Stop(std::chrono::milliseconds limit) {
  if (!main_) return -1;
  const int status = main_->Stop(limit);
  // Only the process object goes; main_stderr_ stays, so Stderr can still be read after a stop.
  main_.reset();
  return status;
}

std::string RealDaemon::Request(const std::string& line) const {
  return ExchangeOverUnixSocket(ctl_socket_, line + "\n");
}

RunResult RealDaemon::Ctl(std::vector<std::string> args, const std::string& stdin_text) const {
  args.insert(args.begin(), {"--socket", ctl_socket_});
  return RunProgram(OrvanectlPath(), args, {"VANTORELL_ROOT=" + root_}, stdin_text);
}

// Gives back the first line of the reply without its newline; `line` is passed without one too.
std::string RealDaemon::Inject(const std::string& line) const {
  return FirstLine(ExchangeOverUnixSocket(inject_socket_, line + "\n"));
}

std::string RealDaemon::WaitForEvents(const std::string& needle, std::chrono::milliseconds limit) const {
  std::string reply;
  PollUntil(
      [&] {
        // The last reply is returned even when the time runs out, so the caller has to look for
        // `needle` in it again.
        reply = Request("{\"cmd\":\"get_events\",\"limit\":500}");
        return reply.find(needle) != std::string::npos;
      },
      limit, 10ms);
  return reply;
}

bool RealDaemon::WaitForLog(const std::string& needle, std::chrono::milliseconds limit, size_t count) const {
  return PollUntil(
      [&] {
        const std::string text = LogText();
        size_t seen = 0;
        // The whole log is read on each poll, so entries from before the call count too: to wait
        // for a second occurrence, pass count 2. Moving on by one character also counts
        // overlapping matches, so "aa" occurs twice in "aaa".
        for (size_t at = text.find(needle); at != std::string::npos && seen < count; at = text.find(needle, at + 1)) {
          ++seen;
        }
        return seen >= count;
      },
      limit);
}

std::string RealDaemon::LogText() const { return ReadFileText(log_); }

std::string RealDaemon::Stderr() const { return main_stderr_.empty() ? std::string() : ReadFileText(main_stderr_); }

}  // namespace testsupport
