// Rebuilding the watched-process list from the live process table when the
// daemon enters enforcement, then arming the exec evaluator.
//
// A process the table gives a task cookie for is stored under its real key,
// so the evaluator and the network filter know it exactly; one without a
// cookie gets the pid's wildcard sentinel. Watched processes the daemon kept
// from its previous run (those still the same live process) stay watched,
// and everything running beneath them is watched too, whether or not the
// AI tool they came from still runs.
//
// Two steps: before the subscriptions, the kept processes and a first read
// of the table go on the list (the kept file, however large, is read while
// nothing is answered yet); once subscribed, the table is read again, what
// still runs of the list is carried over and the evaluator armed. A message
// answered between the two finds every kept process watched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
  // The watched processes of the previous run that are still the same live
  // process in `table` (may be empty); asked by PrepareBootReseed.
  std::function<std::vector<WatchAppEntry>(const std::vector<ProcEntry>& table)> kept_entries;
  // The daemon's stop asked for (may be empty): looked at between the
  // steps and through the replay; the reseed then ends as kStopped, the
  // list left as it was and the evaluator not armed.
  std::function<bool()> stopping;
};

struct BootSnapshot {
  WatchAppMap entries;  // keyed by the table's cookie, or the pid's sentinel without one
  std::vector<AuditToken> mute_tokens;
  uint32_t kept = 0;  // entries kept from the previous run
  uint32_t roots = 0;
  uint32_t descendants = 0;
  uint32_t opaque = 0;
  uint32_t name_only = 0;
  uint32_t refused = 0;
};

struct BootReseedResult {
  enum Status : uint32_t { kDone = 0, kSkippedOldMessageVersion = 1, kNoLiveProcesses = 2, kStopped = 3 };
  uint32_t status = kDone;
  // PrepareBootReseed: entries kept from the previous run; RunBootReseed:
  // entries of the list carried over (still the same live process).
  uint32_t kept = 0;
  uint32_t roots = 0;
  uint32_t refused = 0;
  uint32_t descendants = 0;
  uint32_t muted = 0;
  uint32_t opaque = 0;
  uint32_t name_only = 0;
  // Process starts during the reseed the evaluator's journal had no room
  // for; the table was read again for them.
  size_t unjournaled = 0;
  uint64_t elapsed_ms = 0;
};

// Pure computation of the watched set from a process table. `kept` and
// `carried` are entries of live processes of `table` watched from before:
// they stay as they are and their live children are walked like a root's.
// `kept` go into the snapshot; `carried` (entries of the list in force,
// which must outlive the call) do not: the snapshot holds only what is new
// beside them.
BootSnapshot ComputeBootSnapshot(const std::vector<ProcEntry>& table, const InitAppList& init_app_list,
                                 const RootGuardConfig& guard, std::vector<WatchAppEntry> kept = {},
                                 const std::vector<const WatchAppEntry*>& carried = {});

// What of `list` is still the same live process of `table`: the same pid
// and task cookie (a sentinel, or a cookie the table could not read: the
// same pid and executable). With `read_began` (WatchAppList::BeginTableRead
// taken before `table` was read), what was written on the list since is
// carried whatever the table says: its process may have started after the
// read.
struct CarryOver {
  std::vector<const WatchAppEntry*> running;  // into `list`
  std::vector<uint64_t> gone;                 // keys of the rest
  std::vector<WatchAppEntry> moved;           // running entries with the executable the table gives now
};
CarryOver CarryOverTo(const WatchAppListSnapshot& list, const std::vector<ProcEntry>& table,
                      std::optional<uint64_t> read_began = std::nullopt);

// The live table read again for what the list misses: every process that
// runs beneath a watched one still running (and every known tool the list
// does not hold) goes on the list where absent, as the reseed puts them.
// `read_began` as for CarryOverTo. Returns how many went on.
uint32_t AddWhatTheListMisses(const std::vector<ProcEntry>& table, const InitAppList& init_app_list,
                              WatchAppList& watch_app_list, const RootGuardConfig& guard,
                              std::optional<uint64_t> read_began);

// `enumerate` reads the live table (EnumerateLivePids bound to the daemon's
// process table and signing registry).
//
// Before the subscriptions: the list becomes the snapshot of a first read
// of the table with the kept entries (nothing is muted, nothing armed).
BootReseedResult PrepareBootReseed(const InitAppList& init_app_list, WatchAppList& watch_app_list,
                                   const BootReseedConfig& config,
                                   const std::function<std::vector<ProcEntry>()>& enumerate);
// Once subscribed: the table read again, what still runs of the list
// carried over (what is gone taken off, what is new put on), the untracked
// processes muted, the journal replayed and the evaluator armed.
BootReseedResult RunBootReseed(AppListEvaluator& evaluator, const InitAppList& init_app_list,
                               WatchAppList& watch_app_list, const BootReseedConfig& config,
                               const std::function<std::vector<ProcEntry>()>& enumerate);

}  // namespace vantorell::applist
