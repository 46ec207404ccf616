// The authority with a fixture authenticator, for tests that run the real
// daemon beside it:
//   orvane_authority_fixture --socket PATH [--request-deadline-ms N] --accept UID:PASSWORD ...
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fixture_authenticator.h"

namespace {
// Shared between the signal handler, which sets it, and main's loop, which ends once it reads
// true.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }
}  // namespace

// Exits with 2 on a bad command line, 1 when the service fails to start and 0 after a stop by
// signal.
int main(int argc, char** argv) {
  vantorell::mac::AuthorityOptions options;
  std::map<uint32_t, std::string> accept;
  for (int i = 1; i < argc; ++i) {
    // An option that comes last without its value fails the i + 1 test and ends in the final
    // branch with code 2.
    if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
      options.socket_path = argv[++i];
    } else if (std::strcmp(argv[i], "--request-deadline-ms") == 0 && i + 1 < argc) {
      const long ms = std::strtol(argv[++i], nullptr, 10);
      if (ms <= 0) return 2;
      options.request_deadline = std::chrono::milliseconds(ms);
    } else if (std::strcmp(argv[i], "--accept") == 0 && i + 1 < argc) {
      std::string spec = argv[++i];
      size_t colon = spec.find(':');
      if (colon == std::string::npos) return 2;
      // The split is at the first colon, so 501:a:b gives uid 501 the password a:b.
      accept[static_cast<uint32_t>(std::strtoul(spec.substr(0, colon).c_str(), nullptr, 10))] = spec.substr(colon + 1);
    } else {
      return 2;
    }
  }
  // Test users need not exist in the password database.
  options.user_name = [](uint32_t uid) { return "user" + std::to_string(uid); };
  // The handlers go in before Start, so a SIGTERM during start-up sets the flag instead of killing
  // the process.
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  vantorell::mac::AuthorityService service(std::make_unique<vantorell::mac::testing::FixtureAuthenticator>(accept),
                                           options);
  if (service.Start() != 0) return 1;
  while (!g_stop.load()) ::pause();
  service.Stop();
  return 0;
}
