// The daemon's break-glass verbs over the controller: set_break_glass (the
// application's way, with write authorisation), get_break_glass_status and
// the two root-only command-line verbs break_glass / disable_break_glass,
// plus the audit events and the expiry handling.
//
// The daemon's parts come in as callables so the verbs can be driven
// without a daemon in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/base/enforcement_event.h"
#include "daemon/es/break_glass_controller.h"

namespace vantorell {

struct BreakGlassServiceDeps {
  BreakGlassController* controller = nullptr;
  bool personal_edition = true;
  // The backend's enforcement state; nullopt without a backend.
  std::function<std::optional<EnforcementState>()> enforcement_state;
  // The agent setting break_glass_enabled (read under the settings mutex).
  std::function<bool()> break_glass_enabled;
  // Pushes working mode and break-glass flag to the backend, if any.
  std::function<void()> sync_backend;
  // Queues an audit event for the store (upload state applied by the
  // callee), published to the event stream once stored: the end of a pause.
  std::function<void(const EnforcementEvent&)> record_event;
  // Stores an audit event at once and publishes it: true once it is in the
  // store. A pause starts only after its record is stored.
  std::function<bool(const EnforcementEvent&)> store_event_now;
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

  std::string OnSetBreakGlass(const std::string& body, const WriteAuthCheck& auth);
  std::string OnGetBreakGlassStatus();
  std::string ActivateBreakGlass();
  std::string DisableBreakGlass();

  void EmitBreakGlassAuditEvent(const char* name, const BreakGlassSnapshot& snapshot);
  // The audit record of the table of events (without upload state).
  static EnforcementEvent BuildAuditEvent(const char* name, const BreakGlassSnapshot& snapshot, int64_t now);

 private:
  static void LogAuditEvent(const char* name, const BreakGlassSnapshot& snapshot);
  bool EnforcementActive() const;
  bool AdminEnabled() const;
  void Sync() const;
  int64_t Now() const;

  BreakGlassServiceDeps deps_;
  // One push to the backend at a time: each reads the pause state and
  // applies it, so a push that read an older state cannot land last.
  mutable std::mutex sync_mu_;
};

}  // namespace vantorell
