/*
 * Fails the enforcement step the script names and otherwise defers to the placeholder backend.
 * Start-up scripts fail inside the call itself; the main loop ones wait until PeriodicGC has set
 * in_main_loop_. The state a refused client leaves stays reported until MarkEnforcing clears it.
 */
#include "scripted_backend.h"

namespace vantorell::testing_support {

int32_t ScriptedBackend::Init(const EnforcementConfig& config) {
  if (script_ == "init_fails") return -5;
  return PlaceholderEnforcementBackend::Init(config);
}

int32_t ScriptedBackend::CreateClient() {
  ++create_calls_;
  // The counter already includes this call, so 1 is the first attempt; a retry reaches the base
  // class.
  if (script_ == "client_refused_then_start_fails" && create_calls_ == 1) {
    state_ = EnforcementState{EnforcementState::kSetupBlocked, EnforcementState::kKindNeedsFullDiskAccess,
                              "es_new_client=ERR_NOT_PERMITTED"};
    return -1;
  }
  return PlaceholderEnforcementBackend::CreateClient();
}

int32_t ScriptedBackend::Start() {
  if (script_ == "start_fails" || script_ == "client_refused_then_start_fails") return -7;
  started_ = true;
  return PlaceholderEnforcementBackend::Start();
}

std::string ScriptedBackend::PerfStatsJSON() {
  static constexpr char kHead[] = "{\"pad\":\"";
  static constexpr char kTail[] = "\"}";
  // The frame takes 8 + 2 = 10 bytes, so a size of 64 gets 54 of padding; below 10, the default 0
  // included, the base class answers.
  const size_t frame = sizeof(kHead) - 1 + sizeof(kTail) - 1;
  if (perf_stats_bytes_ < frame) return PlaceholderEnforcementBackend::PerfStatsJSON();
  return kHead + std::string(perf_stats_bytes_ - frame, 'x') + kTail;
}

bool ScriptedBackend::IsHealthy() { return !(script_ == "unhealthy_after_start" && in_main_loop_); }

EnforcementState ScriptedBackend::GetEnforcementState() {
  if (script_ == "hard_fail_after_start" && in_main_loop_) {
    return EnforcementState{EnforcementState::kHardFailed, EnforcementState::kKindOther, "es_client_lost"};
  }
  return state_;
}

void ScriptedBackend::MarkEnforcing() {
  state_ = EnforcementState{};
  PlaceholderEnforcementBackend::MarkEnforcing();
}

}  // namespace vantorell::testing_support
