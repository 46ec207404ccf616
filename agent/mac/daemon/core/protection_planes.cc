/*
 * Maps backend and filter facts to a plane's state, with a reason string when it is off. The
 * functions keep no state, and the first check that matches decides.
 */
#include "daemon/core/protection_planes.h"

namespace vantorell::protection {

ProtectionPlane MacEsPlane(bool backend_present, const EnforcementState& state) {
  if (!backend_present) return {kPlaneOff, "enforcement_unavailable"};
  // Tested before the kind, so a leftover kind cannot turn an enforcing backend off.
  if (state.state == EnforcementState::kEnforcing) return {kPlaneOn, ""};
  if (state.kind == EnforcementState::kKindNeedsFullDiskAccess) return {kPlaneOff, "needs_full_disk_access"};
  return {kPlaneOff, "enforcement_unavailable"};
}

bool HeartbeatFresh(std::optional<int64_t> heartbeat_age_seconds) {
  // An absent age is not fresh; -90 and 90 still are, 91 is not.
  return heartbeat_age_seconds && *heartbeat_age_seconds >= -kHeartbeatFreshSeconds &&
         *heartbeat_age_seconds <= kHeartbeatFreshSeconds;
}

ProtectionPlane MacNetworkPlane(bool network_rules_in_effect, const NetfilterView& filter) {
  if (!network_rules_in_effect) return {kPlaneNotUsed, ""};
  if (EnforcesPublishedState(filter)) return {kPlaneOn, ""};
  switch (filter.standing) {
    // Reached only when EnforcesPublishedState said no, so even kApplied ends as unknown here.
    case NetfilterStanding::kApplied:
    case NetfilterStanding::kWithheld:
      break;
    case NetfilterStanding::kNotRunning:
      return {kPlaneOff, "filter_not_running"};
    case NetfilterStanding::kNone:
      return {kPlaneOff, "filter_state_missing"};
    case NetfilterStanding::kUndecodable:
      return {kPlaneOff, "filter_state_undecodable"};
    case NetfilterStanding::kStale:
      return {kPlaneOff, "filter_state_stale"};
    case NetfilterStanding::kUnreported:
      break;
  }
  return {kPlaneOff, "filter_state_unknown"};
}

}  // namespace vantorell::protection
