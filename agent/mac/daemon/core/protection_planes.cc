#include "daemon/core/protection_planes.h"

namespace vantorell::protection {

ProtectionPlane MacEsPlane(bool backend_present, const EnforcementState& state) {
  if (!backend_present) return {kPlaneOff, "enforcement_unavailable"};
  if (state.state == EnforcementState::kEnforcing) return {kPlaneOn, ""};
  if (state.kind == EnforcementState::kKindNeedsFullDiskAccess) return {kPlaneOff, "needs_full_disk_access"};
  return {kPlaneOff, "enforcement_unavailable"};
}

bool HeartbeatFresh(std::optional<int64_t> heartbeat_age_seconds) {
  return heartbeat_age_seconds && *heartbeat_age_seconds >= -kHeartbeatFreshSeconds &&
         *heartbeat_age_seconds <= kHeartbeatFreshSeconds;
}

ProtectionPlane MacNetworkPlane(bool network_rules_in_effect, std::optional<int64_t> heartbeat_age_seconds,
                                orvane::protocol::FilterAppliedState applies) {
  using orvane::protocol::FilterAppliedState;
  if (!network_rules_in_effect) return {kPlaneNotUsed, ""};
  if (!HeartbeatFresh(heartbeat_age_seconds)) return {kPlaneOff, "filter_not_running"};
  switch (applies) {
    case FilterAppliedState::kApplied:
    case FilterAppliedState::kWithheld:
      return {kPlaneOn, ""};
    case FilterAppliedState::kNone:
      return {kPlaneOff, "filter_state_missing"};
    case FilterAppliedState::kUndecodable:
      return {kPlaneOff, "filter_state_undecodable"};
    case FilterAppliedState::kUnreported:
      break;
  }
  return {kPlaneOff, "filter_state_unknown"};
}

}  // namespace vantorell::protection
