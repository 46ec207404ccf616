// Turns the raw facts into what protection is really on, per plane: exec and
// file (both decided through Endpoint Security) from the backend, network
// (decided by the network filter) from the rules in effect and the filter's
// standing: whether it runs and enforces the state the daemon published.
#pragma once

#include <cstdint>
#include <optional>

#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/netfilter_heartbeat.h"
#include "daemon/server_link/sync_policy_request.h"

namespace vantorell::protection {

inline constexpr int kPlaneOn = 0;
inline constexpr int kPlaneOff = 1;
inline constexpr int kPlaneNotUsed = 3;

// A running filter refreshes its heartbeat every 30 s; within 90 s either
// way (a clock step backwards included) it counts as alive.
inline constexpr int64_t kHeartbeatFreshSeconds = 90;

ProtectionPlane MacEsPlane(bool backend_present, const EnforcementState& state);

// `heartbeat_age_seconds`: absent when there is no heartbeat file or it
// cannot be examined.
bool HeartbeatFresh(std::optional<int64_t> heartbeat_age_seconds);

// On only while the filter runs and enforces the state the daemon
// published (its rules, or the blocking stand-in for rules it could not
// deliver; EnforcesPublishedState): a filter without a state it decoded
// blocks AI tools' flows by its own walk but enforces no rule; one on
// another state enforces rules not in force; one that does not say what it
// applies cannot be taken to apply any.
ProtectionPlane MacNetworkPlane(bool network_rules_in_effect, const NetfilterView& filter);

}  // namespace vantorell::protection
