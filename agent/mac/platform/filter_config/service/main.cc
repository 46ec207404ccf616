// orvane-filter-config: the filter configuration service (runs as root).
//
//   orvane-filter-config [--socket PATH] [--dir DIR] [--app EXECUTABLE]
// Defaults, under VANTORELL_ROOT: the socket
// /var/run/vantorell/filter-config.sock, the folder
// /Library/Preferences/Orvane/NetworkFilter, and the installed application
// /Applications/Orvane.app/Contents/MacOS/VantorellMenu (the only executable
// whose process may save).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/filter_config/service/filter_config_service.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }
constexpr char kUsage[] = "Usage: %s [--socket PATH] [--dir DIR] [--app EXECUTABLE]\n";
}  // namespace

int main(int argc, char** argv) {
  vantorell::mac::FilterConfigServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--socket") == 0 && has_value) {
      options.socket_path = argv[++i];
    } else if (std::strcmp(argv[i], "--dir") == 0 && has_value) {
      options.config_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--app") == 0 && has_value) {
      options.installed_executable = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(kUsage, argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, kUsage, argv[0]);
      return 1;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "orvane-filter-config: must run as root (the filter configuration is root's)\n");
    return 1;
  }
  // Folder 0755, values 0644: readable by the filter and the application,
  // writable by root only.
  ::umask(022);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  vantorell::mac::FilterConfigService service(options);
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "orvane-filter-config: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "orvane-filter-config: listening on %s\n", service.options().socket_path.c_str());
  while (!g_stop.load()) ::pause();
  service.Stop();
  return 0;
}
