/*
 * Turns raw enforcement facts into a plane state with a reason, and turns those into the text sent
 * out. The plane builders look only at their arguments, so the caller supplies a current state and
 * heartbeat age each time.
 */
#include "daemon/core/base/protection_status.h"

namespace vantorell::protection {

const char* PlaneStateName(int32_t state) {
  switch (state) {
    case ProtectionPlane::kOn:
      return "on";
    case ProtectionPlane::kNotAvailable:
      return "not_available";
    case ProtectionPlane::kNotUsed:
      return "not_used";
    default:
      return "off";
  }
}

std::string PlaneReasonForWire(const ProtectionPlane& plane) {
  return plane.reason.empty() ? std::string("other") : plane.reason;
}

ProtectionPlane MacEsPlane(bool backend_present, const EnforcementState& state) {
  if (!backend_present) return {ProtectionPlane::kOff, "enforcement_unavailable"};
  // Tested before the kind, so a kind still set while enforcing does not turn the plane off.
  if (state.state == EnforcementState::kEnforcing) return {ProtectionPlane::kOn, {}};
  if (state.kind == EnforcementState::kKindNeedsFullDiskAccess) return {ProtectionPlane::kOff, "needs_full_disk_access"};
  return {ProtectionPlane::kOff, "enforcement_unavailable"};
}

ProtectionPlane MacNetworkPlane(bool network_rules_in_effect, std::optional<int64_t> heartbeat_age_seconds) {
  if (!network_rules_in_effect) return {ProtectionPlane::kNotUsed, {}};
  // Both bounds are inclusive: ages of 90 and -90 are on, 91 is off. An absent age is off as well.
  if (heartbeat_age_seconds && *heartbeat_age_seconds >= -kHeartbeatFreshSeconds &&
      *heartbeat_age_seconds <= kHeartbeatFreshSeconds) {
    return {ProtectionPlane::kOn, {}};
  }
  return {ProtectionPlane::kOff, "filter_not_running"};
}

}  // namespace vantorell::protection
