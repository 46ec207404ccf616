// Observe-only mode: a diagnostic way of running the daemon that opens its
// own Endpoint Security client, allows every exec and writes one JSON line
// per exec, fork and exit ("OBS " prefix) to the observe log. No policy, no
// enforcement, no event store.
#pragma once

#include <string>

namespace vantorell::mac {

// Built-in log location (resolved under VANTORELL_ROOT).
inline constexpr char kObserveLogPath[] = "/Library/Logs/Orvane/observe.log";

// Runs until SIGINT or SIGTERM; 0 after a clean stop, 1 when the client
// cannot be created or subscribed. Execs of an executable whose base name
// equals `mute_basename` (when not empty) mute that process.
int RunObserveOnly(const std::string& mute_basename);

// The same with an explicit log path; the signal handlers are installed only
// when `install_signal_handlers` is set.
int RunObserveOnlyWithLog(const std::string& mute_basename, const std::string& log_path,
                          bool install_signal_handlers);

// Ends a running observe-only loop within about a second.
void RequestObserveOnlyStop();

}  // namespace vantorell::mac
