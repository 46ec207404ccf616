// A client of the control socket in a program of its own, so that a test can
// install it where the application's executable stands and run it as the
// console user: stream_peer SOCKET REQUEST COUNT sends REQUEST (a line) and
// prints up to COUNT reply lines, ending early when the daemon closes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 3;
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
