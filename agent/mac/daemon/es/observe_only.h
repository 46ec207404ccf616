// Observe-only mode: a diagnostic way of running the daemon that opens its
// own Endpoint Security client, allows every exec and writes one JSON line
// per exec, fork and exit ("OBS " prefix) to the observe log. No policy, no
// enforcement, no event store.
#pragma once

#include <string>

namespace vantorell::mac {

// Built-in log location (resolved under VANTORELL_ROOT).
inline constexpr char kObserveLogPath[] = "/Library/Logs/Orvane/observe.log";

// Where the observed messages come from on the Linux stand-in, as the
// daemon's configuration names them for the enforcement backend.
struct ObserveOnlySources {
  std::string injection_socket;  // empty: none
  bool process_events = false;   // the machine's fork, exec and exit
};

// Runs until SIGINT or SIGTERM; 0 after a clean stop, 1 when the client
// cannot be created or subscribed. Execs of an executable whose base name
// equals `mute_basename` (when not empty) mute that process. Messages come
// from the injection socket at `injection_socket` (when not empty) and, with
// `process_events`, from the machine's processes.
int RunObserveOnly(const std::string& mute_basename, const std::string& injection_socket, bool process_events);

// The same with an explicit log path; the signal handlers are installed only
// when `install_signal_handlers` is set.
int RunObserveOnlyWithLog(const std::string& mute_basename, const std::string& log_path,
                          bool install_signal_handlers, const ObserveOnlySources& sources = {});

// Ends a running observe-only loop within about a second.
void RequestObserveOnlyStop();

}  // namespace vantorell::mac
