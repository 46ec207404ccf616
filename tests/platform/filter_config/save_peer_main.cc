// A peer of the filter configuration service: sends one save (the compiled
// state given as argument, switched on) and prints "saved" or the error.
// With --child-sends it connects, and a child it forks then writes the save
// on that connection and prints the reply line: a request that is not the
// connecting process's own.
//
//   filter_config_save_peer [--child-sends] SOCKET COMPILED_STATE
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/filter_config/filter_config_service_client.h"
#include "platform/filter_config/filter_configuration_save.h"

namespace {

int ChildSends(const char* socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path, sizeof(addr.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 3;
  const pid_t child = ::fork();
  if (child < 0) return 6;
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 7;
  }
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) ::_exit(4);
  char c;
  std::string reply;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::recv(fd, &c, 1, 0) != 1 || c == '\n') break;
    reply += c;
  }
  std::printf("%s\n", reply.c_str());
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool child_sends = argc == 4 && std::strcmp(argv[1], "--child-sends") == 0;
  if (argc != 3 && !child_sends) {
    std::fprintf(stderr, "usage: %s [--child-sends] SOCKET COMPILED_STATE\n", argv[0]);
    return 2;
  }
  if (child_sends) ++argv;
  vantorell::mac::FilterConfigurationSave save;
  save.state.enabled = true;
  save.state.provider = vantorell::mac::FilterProviderFields{};
  save.vendor["compiled_state"] = {true, argv[2]};
  if (child_sends) return ChildSends(argv[1], vantorell::mac::EncodeFilterConfigurationSave(save) + "\n");
  std::string error;
  if (!vantorell::mac::SaveThroughFilterConfigService(argv[1], save, &error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("saved\n");
  return 0;
}
