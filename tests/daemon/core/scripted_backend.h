// Test-only enforcement backend whose failures follow a script, for the
// ways the daemon's start-up and main loop must handle them.
#pragma once

#include <cstddef>
#include <string>

#include "daemon/core/placeholder_backend.h"

namespace vantorell::testing_support {

// Scripts:
//   "ok"                         starts and stays healthy
//   "init_fails"                 Init returns -5
//   "start_fails"                the client exists, Start fails
//   "hard_fail_after_start"      enforcing at start, HARD_FAILED at the main loop's first check
//   "unhealthy_after_start"      enforcing, then unhealthy at the main loop's first check
//   "client_refused_then_start_fails"
//                                first CreateClient refused (kind 1, full disk
//                                access); later ones succeed, Start fails
class ScriptedBackend : public PlaceholderEnforcementBackend {
 public:
  explicit ScriptedBackend(std::string script) : script_(std::move(script)) {}
  // `perf_stats_bytes` > 0: PerfStatsJSON answers a JSON object of exactly
  // that many bytes, so a reply can be driven to any size.
  ScriptedBackend(std::string script, size_t perf_stats_bytes)
      : script_(std::move(script)), perf_stats_bytes_(perf_stats_bytes) {}
  std::string PerfStatsJSON() override;
  int32_t Init(const EnforcementConfig& config) override;
  int32_t CreateClient() override;
  int32_t Start() override;
  bool IsHealthy() override;
  EnforcementState GetEnforcementState() override;
  void MarkEnforcing() override;
  // The main loop calls this just before its health check.
  void PeriodicGC() override { in_main_loop_ = true; }

 private:
  std::string script_;
  size_t perf_stats_bytes_ = 0;
  int create_calls_ = 0;
  bool started_ = false;
  bool in_main_loop_ = false;
  EnforcementState state_;
};

}  // namespace vantorell::testing_support
