// A client of the control socket in a program of its own, so that a test can
// install it where the application's executable stands and run it as the
// console user: stream_peer SOCKET REQUEST COUNT sends REQUEST (a line) and
// prints up to COUNT reply lines, ending early when the daemon closes.
// stream_peer --connect-then-exec SOCKET REQUEST PROGRAM connects, then runs
// PROGRAM (as `PROGRAM --wait`) in its own process while a child forked
// before sends REQUEST on the connection and prints the first reply line:
// a process that became another program after it connected.
// stream_peer --connect-exec-now SOCKET REQUEST PROGRAM does the same but
// runs PROGRAM at once, not waiting for the daemon to take the connection
// in (a test that holds the daemon still lands the exec before the accept).
// stream_peer --wait waits until it is killed.
#include <poll.h>
#include <signal.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Connect(const char* path, int flags) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  return fd;
}

bool Runs(pid_t pid, const char* program) {
  char seen[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), seen, sizeof(seen) - 1);
  return n > 0 && std::string(seen, static_cast<size_t>(n)) == program;
}

int ConnectThenExec(const char* socket, const char* request, const char* program, useconds_t before_exec) {
  const int fd = Connect(socket, 0);  // kept across the exec
  if (fd < 0) return 3;
  const pid_t connected = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return 6;
  if (child > 0) {
    // Once the daemon has taken the connection in (when asked to wait).
    if (before_exec > 0) ::usleep(before_exec);
    ::execl(program, program, "--wait", static_cast<char*>(nullptr));
    return 7;
  }
  for (int i = 0; i < 1000 && !Runs(connected, program); ++i) ::usleep(10000);
  ::kill(connected, SIGSTOP);
  const std::string line = std::string(request) + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 4;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
    std::fputc(c, stdout);
    if (c == '\n') break;
  }
  std::fflush(stdout);
  ::kill(connected, SIGKILL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--wait") == 0) {
    for (;;) ::pause();
  }
  if (argc == 5 && std::strcmp(argv[1], "--connect-then-exec") == 0) {
    return ConnectThenExec(argv[2], argv[3], argv[4], 200000);
  }
  if (argc == 5 && std::strcmp(argv[1], "--connect-exec-now") == 0) {
    return ConnectThenExec(argv[2], argv[3], argv[4], 0);
  }
  if (argc != 4) return 2;
  const int fd = Connect(argv[1], SOCK_CLOEXEC);
  if (fd < 0) return 3;
  const std::string request = std::string(argv[2]) + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 4;
  int lines = std::atoi(argv[3]);
  char c;
  while (lines > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return 5;
    if (::recv(fd, &c, 1, 0) != 1) break;
    std::fputc(c, stdout);
    if (c == '\n') --lines;
  }
  std::fflush(stdout);
  return 0;
}
