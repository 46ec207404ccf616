/*
 * Spawns a program, reads both its output pipes to their end, then reaps it and records how it
 * ended. A failure before the child runs returns early with `startError` set and `started` still
 * false.
 */
#include "VantorellMenu/Utilities/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

extern char** environ;

namespace vantorell::menu {

ChildProcessRun RunChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                                size_t outputCap) {
  ChildProcessRun run;
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the spawned program; the dup2 actions below give it
  // descriptors 1 and 2 without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.startError = std::strerror(errno);
    return run;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.startError = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed next, before reading starts; while they were open the pipes
  // would never report their end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so `rc` is used here and not errno.
  if (rc != 0) {
    run.startError = std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  run.started = true;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.standardOutput, &run.standardError};
  int open = 2;
  char buf[16384];
  // There is no timeout: the caller blocks until both pipes are closed by every process holding
  // them.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open;
        continue;
      }
      // With a cap of 10 and 8 bytes kept, a read of 5 adds only 2.
      const size_t room = outputCap > sinks[i]->size() ? outputCap - sinks[i]->size() : 0;
      sinks[i]->append(buf, std::min(room, static_cast<size_t>(n)));
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 reports 137.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace vantorell::menu
