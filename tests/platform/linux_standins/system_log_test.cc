// The system log stand-in as syslog(3) sends it: read back from a log socket
// of the test's own, bound at /dev/log inside a child's private mount
// namespace (a fresh /dev there), so the machine's log never sees it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/syslog/system_log.h"

namespace {

enum Outcome { kRead = 0, kNoNamespace = 10, kNoSocket, kNothingRead, kNoPipe };

// In the child: its own /dev with a log socket; one message through the
// real implementation; what arrived goes up the pipe.
int WriteAndReadBack(int out) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("orvane-test", "/dev", "tmpfs", 0, "size=1m") != 0) {
    return kNoNamespace;
  }
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string("/dev/log").copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (log < 0 || ::bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return kNoSocket;
  vantorell::mac::SyslogSystemLog system_log;
  if (!system_log.DefaultLevelEnabled()) return kNothingRead;
  system_log.WriteDefault("policy reloaded: 3 rules");
  char buf[2048];
  const ssize_t n = ::recv(log, buf, sizeof buf, 0);
  if (n <= 0) return kNothingRead;
  return ::write(out, buf, static_cast<size_t>(n)) == n ? kRead : kNoPipe;
}

TEST(SyslogSystemLog, AMessageReachesTheLogSocketAsTheDaemonsInfo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private /dev takes root";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::_exit(WriteAndReadBack(pipe_fds[1]));
  }
  ::close(pipe_fds[1]);
  std::string line;
  char buf[2048];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace here (unshare refused)";
  ASSERT_EQ(WEXITSTATUS(status), kRead);
  // <30>: facility daemon (3) and priority info (6); then the time, the
  // ident with the process id, and the text as written.
  EXPECT_EQ(line.rfind("<30>", 0), 0u) << line;
  EXPECT_NE(line.find(" orvaned[" + std::to_string(child) + "]: policy reloaded: 3 rules"), std::string::npos)
      << line;
}

// A logger that stopped reading (its socket full) or is not there never
// makes the writer wait: what the socket cannot take is dropped and counted.
TEST(SyslogSystemLog, ALoggerThatStoppedReadingNeverHoldsTheWriter) {
  char dir[] = "/tmp/orvane-syslog-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/log";
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  vantorell::mac::SyslogSystemLog system_log(path);
  ASSERT_TRUE(system_log.DefaultLevelEnabled());
  // Far more than a datagram socket queues: a blocking writer would hang here.
  for (int i = 0; i < 20000; ++i) system_log.WriteDefault("a line nobody reads");
  EXPECT_GT(system_log.Dropped(), 0u);
  char buf[2048];
  const ssize_t n = ::recv(log, buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("]: a line nobody reads"), std::string::npos);
  ::close(log);
  ::unlink(path.c_str());
  ::rmdir(dir);

  vantorell::mac::SyslogSystemLog nowhere(std::string(dir) + "/gone");
  const uint64_t before = nowhere.Dropped();
  nowhere.WriteDefault("no logger at all");
  EXPECT_EQ(nowhere.Dropped(), before + 1);
}

}  // namespace
