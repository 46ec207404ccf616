#include "platform/process/bounded_child.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace vantorell::mac {

namespace {

using Clock = std::chrono::steady_clock;

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits for `pid` until `deadline`; true once it ended, with its status
// (-1 when another wait took it).
bool ReapBy(pid_t pid, Clock::time_point deadline, int& status) {
  // A child whose output ended has all but exited: a short wait at most.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) {
      status = StatusOf(wstatus);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      status = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's output from `fd` (and closes it) until it ends, the
// deadline passes, the bound is passed or the caller stops; a child still
// there then is killed. Always reaped.
BoundedChildRun Collect(BoundedChildRun run, int fd, Clock::time_point until, size_t max_output,
                        const BoundedChildOptions& options) {
  bool ended = false;  // the output ended: the child closed it or exited
  bool too_much = false;
  bool stopped = false;
  char chunk[4096];
  // Waits are short enough to see a stop soon.
  const long long longest_wait = options.stopping ? 200 : 60000;
  while (!ended && !too_much) {
    if (options.stopping && options.stopping()) {
      stopped = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count() + 1, longest_wait)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (run.output.size() + static_cast<size_t>(n) > max_output) {
      run.output.append(chunk, max_output - run.output.size());
      too_much = true;
      break;
    }
    run.output.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (ended && ReapBy(run.pid, until, run.status)) {
    run.outcome = BoundedChildRun::Outcome::kExited;
    return run;
  }
  KillAndReap(run.pid);
  run.outcome = stopped ? BoundedChildRun::Outcome::kStopped : BoundedChildRun::Outcome::kKilled;
  run.output_cut = too_much;
  return run;
}

}  // namespace

BoundedChildRun RunBoundedChild(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds deadline, size_t max_output,
                                const BoundedChildOptions& options) {
  BoundedChildRun run;
  const Clock::time_point until = Clock::now() + deadline;
  int fds[2];
  // Close-on-exec, so a child started meanwhile by another thread does not
  // hold this one's pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.error = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The caller's thread may block signals and the process ignore some
  // (SIGPIPE): the child starts with neither.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      (options.own_process_group ? POSIX_SPAWN_SETPGROUP : 0));
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> owned_env = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (std::string& entry : owned_env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&run.pid, program.c_str(), &actions, &attr, argv.data(),
                               options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run.pid = -1;
    run.error = rc;
    return run;
  }

  return Collect(std::move(run), fds[0], until, max_output, options);
}

BoundedChildRun RunBoundedFork(const std::function<int()>& work, std::chrono::milliseconds deadline,
                               size_t max_output) {
  BoundedChildRun run;
  const Clock::time_point until = Clock::now() + deadline;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.error = errno;
    return run;
  }
  run.pid = ::fork();
  if (run.pid == 0) {
    // The child: standard output on the pipe, nothing else of the parent's
    // open (another thread's pipe included), signals as a new program has them.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(fds[1], STDOUT_FILENO);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    sigset_t empty;
    sigemptyset(&empty);
    ::pthread_sigmask(SIG_SETMASK, &empty, nullptr);
    ::_exit(work());
  }
  ::close(fds[1]);
  if (run.pid < 0) {
    run.error = errno;
    run.pid = -1;
    ::close(fds[0]);
    return run;
  }
  return Collect(std::move(run), fds[0], until, max_output, {});
}

}  // namespace vantorell::mac
