// Telling an uninstall from an upgrade at shutdown: the daemon's executable
// lost its execute bit, then the application bundle is watched for a short
// time. Removed for half a second: an uninstall. Another extension version in
// place: an upgrade. Neither within 1.5 s: still installed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantorell {

struct UninstallWatchProbes {
  std::function<bool()> app_present;
  std::function<std::optional<std::string>()> extension_version;
  std::function<int64_t()> now_ms;  // steady clock
  std::function<void(int64_t)> sleep_ms;
};

enum class UninstallWatchOutcome { kRemoved = 0, kUpgrade = 1, kStillInstalled = 2 };

// The platform's probes: the bundle under VANTORELL_ROOT, the steady clock
// and a real sleep.
UninstallWatchProbes ProductionUninstallWatchProbes();

UninstallWatchOutcome WatchForUninstall(const std::string& own_version, const UninstallWatchProbes& probes);

// True when `path` names a regular file that stat can read with none of its
// execute bits set; false otherwise, an empty path included.
bool ExecutableLostExecuteBit(const std::string& path);

}  // namespace vantorell
