/*
 * Decides by polling whether the application bundle is going away, being replaced or staying. The
 * clock, the sleep and the bundle checks all come in through the probes, so the loop itself
 * touches no system state. The execute-bit test is separate and is meant to run before the watch.
 */
#include "daemon/core/uninstall_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/installer/app_bundle.h"

namespace vantorell {

namespace {

constexpr int64_t kAbsentForRemovalMs = 500;
constexpr int64_t kWatchLimitMs = 1500;
constexpr int64_t kProbeSpacingMs = 100;

}  // namespace

UninstallWatchProbes ProductionUninstallWatchProbes() {
  UninstallWatchProbes probes;
  probes.app_present = [] { return mac::AppBundlePresent(); };
  probes.extension_version = [] { return mac::AppEsBundleVersion(); };
  probes.now_ms = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  probes.sleep_ms = [](int64_t ms) {
    if (ms <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  return probes;
}

UninstallWatchOutcome WatchForUninstall(const std::string& own_version, const UninstallWatchProbes& probes) {
  const int64_t start = probes.now_ms();
  std::optional<int64_t> absent_since;
  for (;;) {
    const int64_t now = probes.now_ms();
    if (probes.app_present()) {
      // Absence must be unbroken: a bundle that reappears, even briefly, starts the 500 ms count
      // again.
      absent_since.reset();
      std::optional<std::string> version = probes.extension_version();
      // An unreadable version counts like our own: no proof of an upgrade.
      if (version && *version != own_version) return UninstallWatchOutcome::kUpgrade;
    } else {
      if (!absent_since) absent_since = now;
      if (now - *absent_since >= kAbsentForRemovalMs) return UninstallWatchOutcome::kRemoved;
    }
    // Tested after the removal check, so a removal completed on the last pass still counts. An
    // absence first seen at 1200 ms is only about 300 ms old here and ends as kStillInstalled.
    if (now - start >= kWatchLimitMs) return UninstallWatchOutcome::kStillInstalled;
    probes.sleep_ms(kProbeSpacingMs);
  }
}

bool ExecutableLostExecuteBit(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) == 0;
}

}  // namespace vantorell
