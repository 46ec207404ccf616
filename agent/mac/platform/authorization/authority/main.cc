// orvane-authority: the authorization authority service (runs as root).
//
//   orvane-authority [--socket PATH]
// Default socket: /var/run/vantorell/authority.sock under VANTORELL_ROOT.
// Passwords are checked through PAM only; there is no other authenticator
// in this binary.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/authorization/authority/authority_service.h"
#include "platform/authorization/authority/pam_authenticator.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }
}  // namespace

int main(int argc, char** argv) {
  vantorell::mac::AuthorityOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
      options.socket_path = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("Usage: %s [--socket PATH]\n", argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, "Usage: %s [--socket PATH]\n", argv[0]);
      return 1;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "orvane-authority: must run as root (it checks account passwords)\n");
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  vantorell::mac::AuthorityService service(std::make_unique<vantorell::mac::PamAuthenticator>(), options);
  if (service.Start() != 0) return 1;
  std::fprintf(stderr, "orvane-authority: listening on %s\n", options.socket_path.c_str());
  while (!g_stop.load()) ::pause();
  service.Stop();
  return 0;
}
