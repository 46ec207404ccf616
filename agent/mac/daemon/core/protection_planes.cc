#include "daemon/core/protection_planes.h"

namespace vantorell::protection {

ProtectionPlane MacEsPlane(bool backend_present, const EnforcementState& state) {
  if (!backend_present) return {kPlaneOff, "enforcement_unavailable"};
  if (state.state == EnforcementState::kEnforcing) return {kPlaneOn, ""};
  if (state.kind == EnforcementState::kKindNeedsFullDiskAccess) return {kPlaneOff, "needs_full_disk_access"};
  return {kPlaneOff, "enforcement_unavailable"};
}

ProtectionPlane MacNetworkPlane(bool network_rules_in_effect, std::optional<int64_t> heartbeat_age_seconds) {
  if (!network_rules_in_effect) return {kPlaneNotUsed, ""};
  if (heartbeat_age_seconds && *heartbeat_age_seconds >= -kHeartbeatFreshSeconds &&
      *heartbeat_age_seconds <= kHeartbeatFreshSeconds) {
    return {kPlaneOn, ""};
  }
  return {kPlaneOff, "filter_not_running"};
}

}  // namespace vantorell::protection
