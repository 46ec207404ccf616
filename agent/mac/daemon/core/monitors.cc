#include "daemon/core/monitors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <plist/plist.h>

#include "daemon/core/base/logger.h"
#include "platform/plist/property_list.h"
#include "platform/power/wake_source.h"

namespace vantorell {

namespace {

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string StringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

}  // namespace

MDMMonitor::MDMMonitor(std::string profile_identifier, std::chrono::seconds poll_interval,
                       std::string profiles_command)
    : profile_identifier_(std::move(profile_identifier)),
      poll_interval_(poll_interval),
      profiles_command_(std::move(profiles_command)) {}

MDMMonitor::~MDMMonitor() { Stop(); }

bool MDMMonitor::Start(std::function<void(const EnforcementEvent&)> sink) {
  if (running_.load()) return true;
  running_.store(true);
  stopping_.store(false);
  sink_ = std::move(sink);
  try {
    thread_ = std::thread([this] { RunListener(); });
  } catch (const std::system_error&) {
    running_.store(false);
    return false;
  }
  return true;
}

void MDMMonitor::Stop() {
  if (!running_.exchange(false)) return;
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void MDMMonitor::RunListener() {
  for (;;) {
    PollOnce();
    if (!running_.load()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, poll_interval_, [this] { return !running_.load(); });
    if (!running_.load()) return;
  }
}

MDMMonitor::RunOutcome MDMMonitor::RunProfilesTool() {
  RunOutcome outcome;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::string args[] = {profiles_command_, "show", "-type", "configuration", "-o", "stdout-xml"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), args[5].data(),
                  nullptr};
  char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* envp[] = {env_path, nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, profiles_command_.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    outcome.error = "cannot start " + profiles_command_ + ": " + std::strerror(rc);
    return outcome;
  }
  // Read while it runs, so a large answer cannot fill the pipe and hang it.
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  bool cut = false;
  char chunk[4096];
  for (;;) {
    if (stopping_.load()) {
      outcome.error = "stopped";
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.error = "timed out";
      break;
    }
    struct pollfd pfd = {pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (outcome.output.size() + static_cast<size_t>(n) > kMaxOutputBytes) {
      cut = true;
      break;
    }
    outcome.output.append(chunk, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  bool ended_early = cut || !outcome.error.empty();
  if (ended_early) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (cut) {
    outcome.error = "output above " + std::to_string(kMaxOutputBytes) + " bytes";
  } else if (outcome.error.empty()) {
    if (!WIFEXITED(status)) {
      outcome.error = "killed by signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
      outcome.error = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
      outcome.ok = true;
    }
  }
  return outcome;
}

MDMMonitor::Parse MDMMonitor::ParseProfileList(std::string_view output, const std::string& identifier,
                                                std::string& uuid) {
  uuid.clear();
  if (output.empty()) return Parse::kUnparseable;
  mac::PlistHandle root = mac::ParsePropertyList(output, mac::PlistLimits{});
  if (!root) return Parse::kUnparseable;
  plist_t list = nullptr;
  plist_type type = plist_get_node_type(root.get());
  if (type == PLIST_ARRAY) {
    list = root.get();
  } else if (type == PLIST_DICT) {
    list = plist_dict_get_item(root.get(), "_computerlevel");
    if (!list) return Parse::kAbsent;
    if (plist_get_node_type(list) != PLIST_ARRAY) return Parse::kUnparseable;
  } else {
    return Parse::kUnparseable;
  }
  uint32_t count = plist_array_get_size(list);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(list, i);
    if (!item || plist_get_node_type(item) != PLIST_DICT) continue;
    plist_t id = plist_dict_get_item(item, "ProfileIdentifier");
    if (!id || plist_get_node_type(id) != PLIST_STRING || StringValue(id) != identifier) continue;
    uuid = StringValue(plist_dict_get_item(item, "ProfileUUID"));
    return Parse::kPresent;
  }
  return Parse::kAbsent;
}

bool MDMMonitor::PollOnce() {
  RunOutcome run = RunProfilesTool();
  std::string uuid;
  Parse parse = run.ok ? ParseProfileList(run.output, profile_identifier_, uuid) : Parse::kUnparseable;
  if (parse == Parse::kUnparseable) {
    // A tool failure is no evidence that the profile went away.
    log_printf("mdm_monitor: profiles run failed (%s); keeping the previous state\n",
               run.ok ? "unparseable output" : run.error.c_str());
    return was_present_;
  }
  bool present = parse == Parse::kPresent;
  if (first_poll_) {
    first_poll_ = false;
    if (present) {
      log_printf("mdm_monitor: profile '%s' present, uuid=%s\n", profile_identifier_.c_str(), uuid.c_str());
    } else {
      log_printf("mdm_monitor: profile '%s' not installed at startup\n", profile_identifier_.c_str());
    }
  } else if (was_present_ && !present) {
    log_printf("mdm_monitor: ALERT profile '%s' was REMOVED (prior uuid=%s)\n", profile_identifier_.c_str(),
               last_uuid_.c_str());
    EmitChangeEvent("mdm_profile_removed", last_uuid_, "");
  } else if (was_present_ && present && uuid != last_uuid_) {
    log_printf("mdm_monitor: profile '%s' UUID changed (%s -> %s)\n", profile_identifier_.c_str(),
               last_uuid_.c_str(), uuid.c_str());
    EmitChangeEvent("mdm_profile_changed", last_uuid_, uuid);
  } else if (!was_present_ && present) {
    log_printf("mdm_monitor: profile '%s' installed, uuid=%s\n", profile_identifier_.c_str(), uuid.c_str());
    EmitChangeEvent("mdm_profile_installed", "", uuid);
  }
  was_present_ = present;
  last_uuid_ = present ? uuid : std::string();
  return present;
}

void MDMMonitor::EmitChangeEvent(const char* type, const std::string& previous_uuid, const std::string& new_uuid) {
  if (!sink_) return;
  EnforcementEvent event;
  event.event_type = type;
  event.timestamp = UtcNow();
  event.target_path = "id=" + profile_identifier_;
  if (!previous_uuid.empty()) event.target_path += " prev=" + previous_uuid;
  if (!new_uuid.empty()) event.target_path += " new=" + new_uuid;
  event.action = "logged";
  event.working_mode = 0;
  sink_(event);
}

PowerNotifier::PowerNotifier(std::function<void()> on_wake, std::unique_ptr<mac::WakeSource> source)
    : on_wake_(std::move(on_wake)), source_(std::move(source)) {}

PowerNotifier::~PowerNotifier() { Stop(); }

bool PowerNotifier::Start() {
  if (running_.load()) return true;
  if (!source_) return false;
  running_.store(true);
  thread_ = std::thread([this] {
    std::string error;
    if (!source_->Open(&error)) {
      log_printf("power_notifier: %s; no wake notices\n", error.c_str());
      return;
    }
    source_->Run([this] {
      log_printf("power_notifier: system woke from sleep\n");
      if (on_wake_) on_wake_();
    });
  });
  return true;
}

void PowerNotifier::Stop() {
  if (!running_.exchange(false)) return;
  source_->Interrupt();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantorell
