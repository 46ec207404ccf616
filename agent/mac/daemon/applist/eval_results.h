// What the evaluator hands back to the Endpoint Security client.
#pragma once

#include <cstdint>
#include <string_view>

#include "daemon/applist/fake_es_message.h"
#include "daemon/core/base/enforcement_event.h"

namespace vantorell::applist {

enum class ExecReason : int32_t {
  kUnset = -1,
  kInertBootReseed = 0,
  kBlocked,
  kNoMatch,
  kRefusedPlatform,
  kRefusedSelf,
  kRefusedForeignUid,
  kPromotedRoot,
  kDescendantInherited,
};

// "inert_boot_reseed", "blocked", ...; "unset" for kUnset.
std::string_view ExecReasonText(ExecReason reason);

// Result of AppListEvaluator::EvaluateExec.
struct AppListExecResult {
  EsfDecision decision = EsfDecision::kAllow;
  bool emit_event = false;
  EnforcementEvent event;
  int32_t mute_hint = 0;  // 2: mute the exec'd process as untracked
  ExecReason reason = ExecReason::kUnset;
  bool cacheable = false;
};

// Result of every file-operation entry point.
struct EsfResult {
  EsfDecision decision = EsfDecision::kAllow;
  bool emit_event = false;
  EnforcementEvent event;
  bool mute_caller = false;  // the caller is not watched and may be muted
  bool cacheable = false;
};

}  // namespace vantorell::applist
