// The daemon's break-glass verbs over the controller: set_break_glass (the
// application's way, with write authorisation), get_break_glass_status and
// the two root-only command-line verbs break_glass / disable_break_glass,
// plus the audit events and the expiry handling.
//
// The daemon's parts come in as callables so the verbs can be driven
// without a daemon in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/base/enforcement_event.h"
#include "daemon/es/break_glass_controller.h"
#include "daemon/es/break_glass_open_pauses.h"

namespace vantorell {

struct BreakGlassServiceDeps {
  BreakGlassController* controller = nullptr;
  bool personal_edition = true;
  // The backend's enforcement state; nullopt without a backend.
  std::function<std::optional<EnforcementState>()> enforcement_state;
  // The agent setting break_glass_enabled (read under the settings mutex).
  std::function<bool()> break_glass_enabled;
  // Why the organisation's settings for this device are not known (empty:
  // known); while they are not, break glass is refused, as they may forbid
  // it.
  std::function<std::string()> settings_not_known;
  // Pushes working mode and break-glass flag to the backend, if any.
  std::function<void()> sync_backend;
  // Stores an audit event at once (upload state applied by the callee) and
  // publishes it: true once it is in the store. A pause starts only after
  // its record is stored; the record of its end is tried until it is.
  std::function<bool(const EnforcementEvent&)> store_event_now;
  // True while the store keeps its events in memory only: no record stored
  // now outlasts the next start, so no pause starts and no end is taken as
  // recorded.
  std::function<bool()> events_in_memory;
  // Whether the store holds a row of `record` (its type, action, time and
  // target); nullopt while it cannot tell (events kept in memory, a read
  // that failed). Asked at a start for the pauses an earlier run left open,
  // whose records a stop may have come between. Null: not asked (every
  // kept pause is taken as begun and not ended).
  std::function<std::optional<bool>(const EnforcementEvent& record)> record_stored;
  // The targets of every stored row of `event_type` (action "log"); nullopt
  // while the store cannot tell. Asked when the file of open pauses did not
  // read: the pauses whose start is stored with no end are those left open.
  std::function<std::optional<std::vector<std::string>>(const char* event_type)> stored_targets;
  // The times ("YYYY-MM-DDTHH:MM:SSZ") of the stored starts of pauses the
  // older verb began ("break_glass" / "activated", no target: its time is
  // the pause's start, its time to live kLegacyTtlSeconds); nullopt while
  // the store cannot tell. Asked with stored_targets. Null: none stored.
  std::function<std::optional<std::vector<std::string>>()> legacy_start_times;
  // Where pauses are kept until the record of their end is stored (null:
  // nowhere beyond memory). A pause that cannot be kept does not start.
  std::shared_ptr<BreakGlassOpenPauses> open_pauses;
  // The same, unpublished (the legacy CLI activation).
  std::function<bool(const EnforcementEvent&)> insert_event_direct;
  std::function<int64_t()> wall_seconds;  // null: the system clock
};

// Write authorisation of one request: true to go on, else `reply` holds
// the refusal.
using WriteAuthCheck = std::function<bool(const rapidjson::Document& request, std::string& reply)>;

class BreakGlassService {
 public:
  static constexpr int kMinTtlSeconds = 60;
  static constexpr int kMaxTtlSeconds = 86400;
  static constexpr size_t kMaxJustificationBytes = 1024;
  static constexpr int kLegacyTtlSeconds = 28800;

  explicit BreakGlassService(BreakGlassServiceDeps deps);

  // The controller's expiry callback: records "break_glass_expired" with the
  // ended pause and gives the backend its configured working mode back.
  void OnExpired(const BreakGlassSnapshot& before);
  // At start: the pauses an earlier run left open ended with it; their end
  // is recorded, once the store shows the record of their start and none of
  // their end. One that ended while that run lasted gets the end it had
  // (expired, or ended by the user or the settings); one still running when
  // it stopped gets "break_glass_disabled", ended_because "the daemon
  // stopped" (when it stopped is not known, so it is never taken as run to
  // its expiry). A pause whose start the store does not hold never began (a
  // stop came before its record); one whose end it holds was recorded
  // before the stop.
  void RecordEndsLeftOpen();
  // The daemon stops: the running pause ends now, its end recorded as
  // "break_glass_disabled", ended_because "the daemon stopped", with the
  // stop's time. Pushes nothing to the backend (it is going).
  void EndAtStop();
  // Tries again to store the records of ended pauses the store refused
  // (cheap when there are none).
  void RetryEndRecords();
  // Ended pauses whose end record is not stored yet.
  size_t EndsNotRecorded() const;
  // The settings in force no longer allow the running pause (`why`): it
  // ends now, its end recorded as "break_glass_disabled" with the reason
  // and said at warning level. Nothing when none runs. Pushes nothing to
  // the backend: the caller does, as it is the push that asks.
  void EndForbidden(const std::string& why);

  std::string OnSetBreakGlass(const std::string& body, const WriteAuthCheck& auth);
  std::string OnGetBreakGlassStatus();
  std::string ActivateBreakGlass();
  std::string DisableBreakGlass();

  // Records the end of `snapshot` (the pause as it was) as `name`: stored
  // at once when the store takes it, otherwise kept and tried again.
  // `reason`, when given, says what ended it (the record's target gains
  // "ended_because").
  // `ended_at`, when not 0, is when it ended ("ended_at_unix").
  void EmitBreakGlassAuditEvent(const char* name, const BreakGlassSnapshot& snapshot,
                                const std::string& reason = std::string(), int64_t ended_at = 0);
  // The audit record of the table of events (without upload state).
  static EnforcementEvent BuildAuditEvent(const char* name, const BreakGlassSnapshot& snapshot, int64_t now,
                                          const std::string& reason = std::string(), int64_t ended_at = 0);
  // The command line's record of a pause's start (no justification, no
  // target), dated at its start.
  static EnforcementEvent LegacyActivationRecord(const BreakGlassSnapshot& pause);

 private:
  static void LogAuditEvent(const char* name, const BreakGlassSnapshot& snapshot);
  bool EnforcementActive() const;
  bool AdminEnabled() const;
  // Why the organisation's settings are not known (empty: known), and the
  // refusal of an activation meanwhile.
  std::string NotKnownWhy() const;
  static std::string NotKnownRefusal(const std::string& why);
  void Sync() const;
  int64_t Now() const;

  struct EndRecord {
    const char* name;
    BreakGlassSnapshot pause;
    // Its start is stored (as the file will say).
    bool start_stored = true;
    // Left open by an earlier run: the store is asked for its records
    // before its end is stored.
    bool ask_store = false;
    // What ended it, when not the user or its time.
    std::string reason;
    // When it ended, where that is known and said (0: not said).
    int64_t ended_at = 0;
  };
  // An ended pause as kept until its end is recorded.
  static KeptPause KeptEnd(const EndRecord& end);
  // The record a pause started with: the application's, or the command
  // line's (no justification).
  EnforcementEvent StartRecordOf(const BreakGlassSnapshot& pause) const;
  // For an end left open by an earlier run: true to store it, false to
  // forget it (never began, or recorded already), nullopt to ask later.
  std::optional<bool> EndStillToRecord(EndRecord& end);
  bool EventsInMemory() const;
  // A new pause, kept with the ended ones before it starts; false when it
  // cannot be kept.
  bool KeepOpening(const BreakGlassSnapshot& planned);
  // The running pause is no longer open (replaced, or ended without a
  // record of its own).
  void ForgetRunning();
  // Starts the planned pause (kept already) as the running one.
  BreakGlassSnapshot Start(const BreakGlassSnapshot& planned);
  void StoreEndsLocked();
  // With the file of open pauses unread: the pauses whose start the store
  // holds and whose end it does not, given their end ("the daemon
  // stopped"). False while the store cannot tell (asked again later).
  bool EndStartsWithoutEndLocked();
  void KeepLocked();

  BreakGlassServiceDeps deps_;
  std::mutex activate_mu_;
  mutable std::mutex ends_mu_;
  // The running pause as kept, and ended pauses whose end record is not
  // stored yet: together, what open_pauses holds.
  std::optional<BreakGlassSnapshot> running_;
  std::vector<EndRecord> ends_;
  std::atomic<bool> ends_waiting_{false};
  // The file of open pauses did not read and the store was not asked yet.
  bool ask_store_for_open_ = false;
  // One push to the backend at a time: each reads the pause state and
  // applies it, so a push that read an older state cannot land last.
  mutable std::mutex sync_mu_;
};

}  // namespace vantorell
