/*
 * Forks children that switch to another uid, either to run a function and pipe its string back or
 * to hold connections open on a Unix socket. Both kinds call BecomeUser first and finish with
 * _exit, which skips the exit handlers inherited from the test process. RunAsUser blocks until its
 * child is done, while ConnectionFlood returns at once and its destructor kills the child.
 */
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/unix_socket.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// setuid comes last because it gives up the privilege that setgroups and setgid need.
bool BecomeUser(uint32_t uid) { return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0; }

[[noreturn]] void RunFlood(const ConnectionFloodSpec& spec) {
  struct Conn {
    int fd = -1;
    bool slow = false;
  };
  std::vector<Conn> conns(static_cast<size_t>(spec.idle + spec.slow));
  // Idle slots come first: with the defaults, 0 to 31 are idle and 32 to 71 are slow.
  for (size_t i = static_cast<size_t>(spec.idle); i < conns.size(); ++i) conns[i].slow = true;
  const auto end = Clock::now() + spec.lifetime;
  auto next_reopen = Clock::now();
  auto next_byte = Clock::now() + spec.slow_byte_every;
  std::vector<struct pollfd> fds;
  char buf[512];
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= next_reopen) {
      for (Conn& c : conns) {
        if (c.fd < 0) c.fd = ConnectUnixSocket(spec.socket_path, SOCK_NONBLOCK);
      }
      next_reopen = now + spec.reopen_every;
    }
    if (now >= next_byte) {
      for (Conn& c : conns) {
        // EAGAIN only means the send buffer is full, so that connection is kept; other errors free
        // the slot for the next reopen.
        if (c.slow && c.fd >= 0 && ::send(c.fd, " ", 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
          ::close(c.fd);
          c.fd = -1;
        }
      }
      next_byte = now + spec.slow_byte_every;
    }
    fds.clear();
    for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});  // a negative fd is skipped by poll
    // Sleeps until the nearest deadline. The clamp turns an overdue one into 1 ms, since a
    // negative timeout would make poll wait without limit.
    const auto wake = std::min({next_reopen, next_byte, end});
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 1, 1000))) <= 0) continue;
    for (size_t i = 0; i < conns.size(); ++i) {
      // fds was rebuilt from conns in the same order, so index i means the same connection in
      // both.
      if (conns[i].fd < 0 || fds[i].revents == 0) continue;
      // Replies (a refusal, a gate reply) are read and dropped; the end of
      // the connection frees the slot for the next tick.
      ssize_t n = ::recv(conns[i].fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(conns[i].fd);
        conns[i].fd = -1;
      }
    }
  }
  ::_exit(0);
}

}  // namespace

std::string RunAsUser(uint32_t uid, const std::function<std::string()>& body) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return "<pipe failed>";
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return "<fork failed>";
  }
  if (pid == 0) {
    ::close(p[0]);
    // The body works on the child's copy of memory: changes it makes to captured variables are
    // lost, and only the returned string gets back.
    std::string out = BecomeUser(uid) ? body() : std::string("<setuid failed>");
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::write(p[1], out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  // Reads to the end before waitpid, since a child with more output than the pipe holds would
  // block in write and never exit. The end is seen only because the parent closed its own write
  // end.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

ConnectionFlood::ConnectionFlood(const ConnectionFloodSpec& spec) {
  // Taken before the fork so the child can notice a parent that died before the death signal was
  // set: getppid would then differ.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  // Also the path of a failed fork, where pid_ is -1 and the destructor has nothing to kill.
  if (pid_ != 0) return;
  // Set after the uid change, which clears it.
  if (!BecomeUser(spec.uid) || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(3);
  RunFlood(spec);
}

ConnectionFlood::~ConnectionFlood() {
  if (pid_ > 0) KillChild(pid_);
}

}  // namespace testsupport
