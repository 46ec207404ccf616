// What protection is really on, per enforcement plane, as the management
// server is told at each sync: exec and file (both decided through Endpoint
// Security) and network (decided by the network filter).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/core/base/enforcement_backend.h"

namespace vantorell::protection {

struct ProtectionPlane {
  static constexpr int32_t kOn = 0;
  static constexpr int32_t kOff = 1;
  static constexpr int32_t kNotAvailable = 2;
  static constexpr int32_t kNotUsed = 3;

  int32_t state = kOff;
  std::string reason;  // empty when on or not used
};

// The filter's heartbeat counts as fresh within this many seconds either way
// (a clock step backwards must not make a running filter look dead).
inline constexpr int64_t kHeartbeatFreshSeconds = 90;

// "on", "off", "not_available", "not_used"; anything else reads as "off".
const char* PlaneStateName(int32_t state);
// The reason sent for an off or unavailable plane: its own, or "other".
std::string PlaneReasonForWire(const ProtectionPlane& plane);

// The exec and file planes, from the backend's presence and state.
ProtectionPlane MacEsPlane(bool backend_present, const EnforcementState& state);
// The network plane, from whether any network rule is in effect and the age
// of the filter's heartbeat file (absent: no file or unreadable).
ProtectionPlane MacNetworkPlane(bool network_rules_in_effect, std::optional<int64_t> heartbeat_age_seconds);

// The report sent under "protection" in every sync request.
struct ProtectionReport {
  ProtectionPlane exec;
  ProtectionPlane file;
  ProtectionPlane network;
  bool enforce_mode = false;  // "enforce" when true, else "learning"
  bool break_glass = false;
};

}  // namespace vantorell::protection
