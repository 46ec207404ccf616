// Management-profile monitor and power notifier: two small watchers of the
// machine's state, each on a thread of its own, started at the end of Init
// and stopped at shutdown.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/core/base/enforcement_event.h"
#include "daemon/core/periodic_worker.h"

namespace vantorell {

namespace mac {
class WakeSource;
}

// Watches whether the maker's configuration profile is installed: polls the
// `profiles` tool and emits "mdm_profile_installed", "mdm_profile_removed" or
// "mdm_profile_changed" when that changes between two good polls. A run that
// fails (cannot start, exits non-zero, is killed, prints more than 4 MiB or
// something that is not a profile list) keeps the previous state. With a
// note (set_note) what was last seen outlives a restart: the first good poll
// compares with the note as any later poll compares with the one before, so
// a change while the daemon was down is still raised; without a readable
// note the first poll raises nothing and says the earlier state is unknown.
class MDMMonitor {
 public:
  static constexpr size_t kMaxOutputBytes = 4194304;
  static constexpr std::chrono::seconds kRunTimeLimit{30};

  // `profiles_command` is the tool's path; it is run with the arguments
  // "show -type configuration -o stdout-xml".
  MDMMonitor(std::string profile_identifier, std::chrono::seconds poll_interval, std::string profiles_command);
  ~MDMMonitor();
  MDMMonitor(const MDMMonitor&) = delete;
  MDMMonitor& operator=(const MDMMonitor&) = delete;

  // Polls at once, then every poll interval; false when the thread cannot
  // be created.
  bool Start(std::function<void(const EnforcementEvent&)> sink);
  // Ends the polls, a profiles run under way included; from the sink it only
  // asks, and the polls end after the one under way.
  void Stop();

  // Where PollOnce sends its events when the polls are driven by hand
  // (Start sets it otherwise).
  void set_sink(std::function<void(const EnforcementEvent&)> sink) { sink_ = std::move(sink); }

  // Where what was last seen is kept across restarts: `read` gives the text
  // written last (nullopt: none, or it cannot be read), `write` keeps a new
  // one (false: not kept; tried again at the next poll). Set before Start.
  struct Note {
    std::function<std::optional<std::string>()> read;
    std::function<bool(const std::string&)> write;
  };
  void set_note(Note note) { note_ = std::move(note); }

  // One poll; whether the profile is present afterwards (the previous answer
  // when the run failed).
  bool PollOnce();

  enum class Parse { kPresent, kAbsent, kUnparseable };
  // Reads the tool's property list: the root array, or a root dictionary's
  // "_computerlevel" array (a dictionary without it lists nothing); the first
  // dictionary whose "ProfileIdentifier" is `identifier` decides, with its
  // "ProfileUUID" when that is a string.
  static Parse ParseProfileList(std::string_view output, const std::string& identifier, std::string& uuid);

 private:
  struct RunOutcome {
    bool ok = false;
    std::string output;
    std::string error;
  };
  RunOutcome RunProfilesTool();
  void EmitChangeEvent(const char* type, const std::string& previous_uuid, const std::string& new_uuid);
  // The state the note holds, false when there is none to compare with.
  bool ReadNote();
  void WriteNote();

  std::string profile_identifier_;
  std::string profiles_command_;
  std::function<void(const EnforcementEvent&)> sink_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};  // ends a profiles run in progress
  bool first_poll_ = true;
  bool was_present_ = false;
  std::string last_uuid_;
  Note note_;
  std::string noted_;  // the note's text as last written or read (empty: not known)
  PeriodicWorker worker_;  // last: stopped before the rest goes
};

// Runs `on_wake` on its own thread each time the machine wakes from sleep.
// When the wake source cannot be opened (no system bus), it logs one line
// and delivers nothing.
class PowerNotifier {
 public:
  PowerNotifier(std::function<void()> on_wake, std::unique_ptr<mac::WakeSource> source);
  ~PowerNotifier();
  PowerNotifier(const PowerNotifier&) = delete;
  PowerNotifier& operator=(const PowerNotifier&) = delete;
  bool Start();
  void Stop();

 private:
  std::function<void()> on_wake_;
  std::unique_ptr<mac::WakeSource> source_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace vantorell
