/*
 * Runs child processes in two ways: RunProgram forks, pipes all three standard streams and blocks
 * until the program ends, while SpawnChild returns a pid at once and leaves the waiting to its
 * caller. That pid goes to WaitChildExit, StopChild or KillChild, and once one of them has reaped
 * the child the pid must not be used again. PollUntil is the bounded loop beneath the timed waits.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/unix_socket.h"

extern char** environ;

namespace testsupport {

namespace {

void ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    // A read of 0 comes only when every write end is closed, so the parent must close its own
    // copies first.
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The pointers borrow the strings' storage, so `strings` must outlive the result unchanged; the
// closing null ends the list as exec requires.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& stdin_text) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the program only the dup2 copies on 0, 1 and 2.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setsid();  // no controlling terminal: password prompts must not reach a real one
    // putenv keeps the pointer itself; `env` stays in place until execv.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Input is fed while both outputs are drained, since a pipe holds little and either side could
  // otherwise block on a full one for ever.
  std::thread feeder([&] {
    WriteAllFd(in_pipe[1], stdin_text);
    ::close(in_pipe[1]);
  });
  RunResult result;
  std::thread err_reader([&] { ReadAll(err_pipe[0], result.err); });
  ReadAll(out_pipe[0], result.out);
  err_reader.join();
  feeder.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

pid_t SpawnChild(const SpawnSpec& spec) {
  if (spec.args.empty()) return -1;
  std::vector<std::string> args = spec.args;
  std::vector<char*> argv = PointersTo(args);
  std::vector<std::string> env = spec.env.value_or(std::vector<std::string>());
  std::vector<char*> envp = PointersTo(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, spec.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in the order added, so descriptors 1 and 2 are already in place when 3 and up
  // are closed.
  if (spec.close_inherited) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), spec.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

std::optional<int> WaitChildExit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  PollUntil(
      [&] {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        // A child ended by SIGKILL (9) gives 137. Getting a status also reaps the child, so it can
        // be had only once.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  return status;
}

void StopChild(pid_t pid, std::chrono::milliseconds limit) {
  ::kill(pid, SIGTERM);
  if (!WaitChildExit(pid, limit)) KillChild(pid);
}

void KillChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  // Asks at least once, so a zero limit is a plain check rather than "never".
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    // The deadline is checked after `done`, so a last success still counts.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace testsupport
