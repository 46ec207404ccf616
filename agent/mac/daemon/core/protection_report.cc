// The sync request's protection block: what is really on right now.
#include "daemon/core/diverori_deduve.h"

namespace {

// A running filter refreshes its heartbeat every 30 s; within 90 s either
// way (a clock step backwards included) it counts as alive.
constexpr int64_t kHeartbeatFreshSeconds = 90;

vantorell::ProtectionPlane EsPlane(bool backend_present, const vantorell::EnforcementState& state) {
  if (!backend_present) return {1, "enforcement_unavailable"};
  if (state.state == vantorell::EnforcementState::kEnforcing) return {0, ""};
  if (state.kind == vantorell::EnforcementState::kKindNeedsFullDiskAccess) return {1, "needs_full_disk_access"};
  return {1, "enforcement_unavailable"};
}

vantorell::ProtectionPlane NetworkPlane(bool rules_in_effect, bool heartbeat_found, int64_t heartbeat_age) {
  if (!rules_in_effect) return {3, ""};
  if (heartbeat_found && heartbeat_age >= -kHeartbeatFreshSeconds && heartbeat_age <= kHeartbeatFreshSeconds) {
    return {0, ""};
  }
  return {1, "filter_not_running"};
}

}  // namespace

vantorell::ProtectionReport DiveroriDeduve::BuildProtectionReport() {
  vantorell::ProtectionReport report;
  vantorell::EnforcementState state;
  if (backend_) state = backend_->GetEnforcementState();
  report.exec = EsPlane(backend_ != nullptr, state);
  report.file = report.exec;
  int64_t age = 0;
  const bool found = NetfilterHeartbeatAgeSeconds(age);
  // Organisation network policy in force; local network rules count once
  // the application of synced policy exposes them.
  const bool rules = deps_.applist && deps_.applist->OrgNetworkPolicyActive();
  report.network = NetworkPlane(rules, found, age);
  int32_t mode = 0;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    mode = settings_.working_mode;
  }
  report.break_glass = deps_.break_glass_active ? deps_.break_glass_active() : false;
  report.learning = mode != 1 || report.break_glass;
  return report;
}
