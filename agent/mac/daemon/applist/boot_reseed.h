// Rebuilding the watched-process list from the live process table when the
// daemon enters enforcement, then arming the exec evaluator.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "daemon/applist/live_processes.h"
#include "daemon/applist/root_guard.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

class AppListEvaluator;
class InitAppList;

struct BootReseedConfig {
  uint32_t es_message_version = 0;
  std::function<void(const AuditToken&)> mute_callback;  // may be empty
  RootGuardConfig root_guard;
};

struct BootSnapshot {
  WatchAppMap entries;  // every key pid << 32
  std::vector<AuditToken> mute_tokens;
  uint32_t roots = 0;
  uint32_t descendants = 0;
  uint32_t opaque = 0;
  uint32_t name_only = 0;
  uint32_t refused = 0;
};

struct BootReseedResult {
  enum Status : uint32_t { kDone = 0, kSkippedOldMessageVersion = 1, kNoLiveProcesses = 2 };
  uint32_t status = kDone;
  uint32_t roots = 0;
  uint32_t refused = 0;
  uint32_t descendants = 0;
  uint32_t muted = 0;
  uint32_t opaque = 0;
  uint32_t name_only = 0;
  uint64_t elapsed_ms = 0;
};

// Pure computation of the watched set from a process table.
BootSnapshot ComputeBootSnapshot(const std::vector<ProcEntry>& table, const InitAppList& init_app_list,
                                 const RootGuardConfig& guard);

// `enumerate` reads the live table (EnumerateLivePids bound to the daemon's
// process table and signing registry).
BootReseedResult RunBootReseed(AppListEvaluator& evaluator, const InitAppList& init_app_list,
                               WatchAppList& watch_app_list, const BootReseedConfig& config,
                               const std::function<std::vector<ProcEntry>()>& enumerate);

}  // namespace vantorell::applist
