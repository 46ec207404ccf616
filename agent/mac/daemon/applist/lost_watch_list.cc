#include "daemon/applist/lost_watch_list.h"

#include <unordered_map>
#include <unordered_set>

#include "daemon/applist/app_list_evaluator.h"

namespace vantorell::applist {

namespace {

// Far past any chain of parents a machine has; a table read while it
// changes may hold a cycle.
constexpr int kMaxClimb = 4096;

}  // namespace

std::vector<WatchAppEntry> HeldFromALostList(const std::vector<ProcEntry>& table, const WatchAppMap& watched,
                                             const RootGuardConfig& guard, uint32_t own_pid, uint64_t now_ns) {
  std::unordered_map<uint32_t, const ProcEntry*> by_pid;
  by_pid.reserve(table.size());
  for (const ProcEntry& rec : table) by_pid.emplace(rec.pid, &rec);
  std::unordered_set<uint32_t> watched_pids;
  for (const auto& [key, entry] : watched) {
    (void)key;
    watched_pids.insert(entry.pid);
  }
  // The daemon and what started it.
  std::unordered_set<uint32_t> own_line;
  for (uint32_t pid = own_pid; pid != 0 && own_line.insert(pid).second;) {
    const auto up = by_pid.find(pid);
    pid = up == by_pid.end() ? 0 : up->second->ppid;
  }
  const auto service = [&](const ProcEntry& rec) {
    // A platform binary is no sign of a service: an AI tool's orphan is as
    // often a shell, git or ssh moved beneath pid 1.
    return rec.ppid <= 1 && rec.pid != 1 &&
           (rec.uid == 0 || (guard.require_console_uid && rec.uid != guard.console_uid));
  };
  // Whether a process is a system service or runs beneath one, by a climb
  // that remembers every pid it passed.
  std::unordered_map<uint32_t, bool> clean;
  const auto beneath_service = [&](uint32_t start) {
    std::vector<uint32_t> path;
    bool found = false;
    uint32_t pid = start;
    for (int step = 0; step < kMaxClimb; ++step) {
      if (const auto known = clean.find(pid); known != clean.end()) {
        found = known->second;
        break;
      }
      const auto rec = by_pid.find(pid);
      if (rec == by_pid.end()) break;
      path.push_back(pid);
      if (service(*rec->second)) {
        found = true;
        break;
      }
      if (rec->second->ppid == 0 || rec->second->ppid == pid) break;
      pid = rec->second->ppid;
    }
    for (uint32_t passed : path) clean.emplace(passed, found);
    return found;
  };

  std::vector<WatchAppEntry> held;
  for (const ProcEntry& rec : table) {
    if (rec.pid <= 1 || rec.exe_path.empty() || watched_pids.count(rec.pid) != 0 ||
        own_line.count(rec.pid) != 0) {
      continue;
    }
    if (guard.require_console_uid && rec.uid != guard.console_uid) continue;
    if (beneath_service(rec.pid)) continue;
    WatchAppEntry e;
    e.pid = rec.pid;
    e.task_cookie = rec.task_cookie;
    e.process_path = rec.exe_path;
    e.ancestor_root = kLostListRoot;
    e.canonical_name = helpers::MakeCanonicalName(rec.exe_path, "");
    e.ancestor_chain = {e.ancestor_root, e.canonical_name};
    e.ppid = rec.ppid;
    e.is_root = false;
    e.root_pid = rec.pid;
    e.root_task_cookie = rec.task_cookie;
    e.added_wall_ns = now_ns;
    held.push_back(std::move(e));
  }
  return held;
}

bool HoldsProcessesFromALostList(const WatchAppListSnapshot& snapshot) {
  for (const auto& [key, entry] : snapshot) {
    (void)key;
    if (entry.ancestor_root == kLostListRoot) return true;
  }
  return false;
}

}  // namespace vantorell::applist
