#include "daemon/applist/boot_reseed.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"

namespace vantorell::applist {

namespace {

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Refused(const ProcEntry& rec, const RootGuardConfig& guard) {
  if (rec.is_platform_binary) return true;
  if (!guard.own_team_id.empty() && guard.own_team_id == rec.team_id) return true;
  if (guard.require_console_uid && rec.uid != guard.console_uid) return true;
  return false;
}

}  // namespace

BootSnapshot ComputeBootSnapshot(const std::vector<ProcEntry>& table, const InitAppList& init_app_list,
                                 const RootGuardConfig& guard, std::vector<WatchAppEntry> kept,
                                 const std::vector<const WatchAppEntry*>& carried) {
  BootSnapshot snap;
  const uint64_t now = WallClockNs();

  std::unordered_map<uint32_t, const ProcEntry*> by_pid;
  by_pid.reserve(table.size());
  for (const auto& rec : table) by_pid.emplace(rec.pid, &rec);

  // The entry each watched pid has: a new one in the snapshot (whose nodes
  // stay put), or one carried on the list.
  std::unordered_map<uint32_t, const WatchAppEntry*> watched;
  watched.reserve(kept.size() + carried.size());
  auto entry_of = [&](uint32_t pid) -> const WatchAppEntry* {
    auto it = watched.find(pid);
    return it == watched.end() ? nullptr : it->second;
  };
  auto store = [&](WatchAppEntry entry) {
    const uint32_t pid = entry.pid;
    const uint64_t key = WatchKey(pid, entry.task_cookie);
    auto placed = snap.entries.emplace(key, std::move(entry));
    watched.emplace(pid, &placed.first->second);
  };

  // Processes watched before, still the same live ones: they head the walk
  // like roots (their own tool may have exited long ago).
  std::vector<uint32_t> anchors;
  for (const WatchAppEntry* entry : carried) {
    if (!watched.emplace(entry->pid, entry).second) continue;
    anchors.push_back(entry->pid);
    ++snap.kept;
  }
  for (WatchAppEntry& entry : kept) {
    if (watched.count(entry.pid)) continue;
    const uint32_t pid = entry.pid;
    store(std::move(entry));
    anchors.push_back(pid);
    ++snap.kept;
  }

  // Candidates: matching, not blocked, not refused.
  std::unordered_map<uint32_t, std::string> candidate_name;
  std::vector<uint32_t> candidate_order;
  for (const auto& rec : table) {
    InitAppListMatch m = init_app_list.Match(rec.exe_path, rec.team_id, rec.signing_id);
    if (m.kind == InitAppListMatch::kNone || m.block) continue;
    if (Refused(rec, guard)) {
      ++snap.refused;
      continue;
    }
    if (!candidate_name.emplace(rec.pid, m.name).second) continue;  // a pid listed twice counts once
    candidate_order.push_back(rec.pid);
    if (m.kind == InitAppListMatch::kName) ++snap.name_only;
  }

  // Roots: candidates with no candidate above them. The climb stops on a
  // cycle of parent pids (the table is read non-atomically).
  std::vector<uint32_t> roots;
  for (uint32_t pid : candidate_order) {
    uint32_t topmost = pid;
    uint32_t current = pid;
    std::unordered_set<uint32_t> visited{pid};
    while (true) {
      auto it = by_pid.find(current);
      if (it == by_pid.end()) break;
      const uint32_t ppid = it->second->ppid;
      if (ppid == 0 || by_pid.count(ppid) == 0) break;
      if (!visited.insert(ppid).second) break;
      if (candidate_name.count(ppid)) topmost = ppid;
      current = ppid;
    }
    if (topmost == pid) roots.push_back(pid);
  }

  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& rec : table) {
    if (rec.ppid != 0 && by_pid.count(rec.ppid) && rec.ppid != rec.pid) children[rec.ppid].push_back(rec.pid);
  }
  for (auto& [ppid, kids] : children) {
    (void)ppid;
    std::sort(kids.begin(), kids.end());
    kids.erase(std::unique(kids.begin(), kids.end()), kids.end());
  }

  for (uint32_t root_pid : roots) {
    if (watched.count(root_pid)) continue;  // kept, with the ancestry it had
    const ProcEntry& rec = *by_pid.at(root_pid);
    const std::string& name = candidate_name.at(root_pid);
    WatchAppEntry root;
    root.pid = root_pid;
    root.task_cookie = rec.task_cookie;
    root.process_path = rec.exe_path;
    root.ancestor_root = name;
    root.canonical_name = name;
    root.ancestor_chain = {name};
    root.ppid = rec.ppid;
    root.is_root = true;
    root.root_pid = root_pid;
    root.root_task_cookie = rec.task_cookie;
    root.added_wall_ns = now;
    store(std::move(root));
    anchors.push_back(root_pid);
    ++snap.roots;
  }

  // Breadth-first over (anchor, pid); a blocked child gets no entry and
  // its children inherit from the same anchor. Each pid is walked once,
  // so a cycle cannot keep the walk going, and a watched process below
  // another anchor is walked from its own entry.
  std::deque<std::pair<uint32_t, uint32_t>> queue;
  std::unordered_set<uint32_t> walked;
  for (uint32_t pid : anchors) {
    if (walked.insert(pid).second) queue.emplace_back(pid, pid);
  }
  while (!queue.empty()) {
    auto [anchor, pid] = queue.front();
    queue.pop_front();
    auto kids = children.find(pid);
    if (kids == children.end()) continue;
    for (uint32_t child : kids->second) {
      auto crec_it = by_pid.find(child);
      const WatchAppEntry* a = entry_of(anchor);
      if (crec_it == by_pid.end() || a == nullptr) continue;
      if (!walked.insert(child).second) continue;
      const ProcEntry& crec = *crec_it->second;
      if (crec.exe_path.empty()) {
        // An exited process not yet reaped (or one gone while the table was
        // read): nothing to watch, and its exit may already have taken it
        // off the list. Whatever runs beneath it is still walked.
        queue.emplace_back(anchor, child);
        continue;
      }
      InitAppListMatch m = init_app_list.Match(crec.exe_path, crec.team_id, crec.signing_id);
      if (m.kind != InitAppListMatch::kNone && m.block) {
        queue.emplace_back(anchor, child);
        continue;
      }
      if (watched.count(child)) continue;
      std::string cname =
          (m.kind != InitAppListMatch::kNone && !m.name.empty()) ? m.name : FileNamePart(crec.exe_path);
      WatchAppEntry d;
      d.pid = child;
      d.task_cookie = crec.task_cookie;
      d.process_path = crec.exe_path;
      d.ancestor_root = a->ancestor_root;
      d.root_pid = a->root_pid;
      d.root_task_cookie = a->root_task_cookie;
      d.canonical_name = cname;
      d.ancestor_chain = a->ancestor_chain;
      d.ancestor_chain.push_back(cname);
      d.ppid = crec.ppid;
      d.is_root = false;
      d.added_wall_ns = now;
      store(std::move(d));
      ++snap.descendants;
      queue.emplace_back(child, child);
    }
  }

  for (const auto& rec : table) {
    if (watched.count(rec.pid)) continue;
    if (rec.has_audit_token) {
      snap.mute_tokens.push_back(rec.audit_token);
    } else {
      ++snap.opaque;
    }
  }
  return snap;
}

CarryOver CarryOverTo(const WatchAppListSnapshot& list, const std::vector<ProcEntry>& table,
                      std::optional<uint64_t> read_began) {
  std::unordered_map<uint32_t, const ProcEntry*> by_pid;
  by_pid.reserve(table.size());
  for (const auto& rec : table) by_pid.emplace(rec.pid, &rec);
  CarryOver out;
  out.running.reserve(list.size());
  for (const auto& [key, e] : list) {
    if (read_began && e.written_generation >= *read_began) {
      out.running.push_back(&e);  // newer than the table
      continue;
    }
    auto live = by_pid.find(e.pid);
    const ProcEntry* rec = live == by_pid.end() || live->second->exe_path.empty() ? nullptr : live->second;
    // A cookie either side could not read says nothing: the executable
    // must match then, as for a sentinel.
    const bool cookies = rec != nullptr && e.task_cookie != 0 && rec->task_cookie != 0;
    if (rec == nullptr || (cookies ? rec->task_cookie != e.task_cookie : rec->exe_path != e.process_path)) {
      out.gone.push_back(key);
      continue;
    }
    out.running.push_back(&e);
    if (rec->exe_path != e.process_path) {
      WatchAppEntry moved = e;
      moved.process_path = rec->exe_path;
      out.moved.push_back(std::move(moved));
    }
  }
  return out;
}

uint32_t AddWhatTheListMisses(const std::vector<ProcEntry>& table, const InitAppList& init_app_list,
                              WatchAppList& watch_app_list, const RootGuardConfig& guard,
                              std::optional<uint64_t> read_began) {
  if (table.empty()) return 0;  // an unreadable table says nothing
  std::shared_ptr<const WatchAppListSnapshot> now = watch_app_list.GetSnapshot();
  // Only what still runs heads the walk: a pid whose exit went unseen and
  // that another process took since has no children of the list's.
  const CarryOver carry = CarryOverTo(*now, table, read_began);
  BootSnapshot more = ComputeBootSnapshot(table, init_app_list, guard, {}, carry.running);
  uint32_t added = 0;
  for (auto& [key, e] : more.entries) {
    (void)key;
    if (watch_app_list.AddIfAbsent(e)) ++added;
  }
  return added;
}

namespace {

uint64_t MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

bool Stopping(const BootReseedConfig& config, BootReseedResult& result) {
  if (!config.stopping || !config.stopping()) return false;
  result.status = BootReseedResult::kStopped;
  return true;
}

void Count(const BootSnapshot& snap, BootReseedResult& result) {
  result.kept = snap.kept;
  result.roots = snap.roots;
  result.refused = snap.refused;
  result.descendants = snap.descendants;
  result.opaque = snap.opaque;
  result.name_only = snap.name_only;
}

}  // namespace

BootReseedResult PrepareBootReseed(const InitAppList& init_app_list, WatchAppList& watch_app_list,
                                   const BootReseedConfig& config,
                                   const std::function<std::vector<ProcEntry>()>& enumerate) {
  BootReseedResult result;
  const auto start = std::chrono::steady_clock::now();
  if (config.es_message_version <= 3) {
    result.status = BootReseedResult::kSkippedOldMessageVersion;
    return result;
  }
  const std::vector<ProcEntry> table = enumerate ? enumerate() : std::vector<ProcEntry>{};
  if (table.empty()) {
    result.status = BootReseedResult::kNoLiveProcesses;
    return result;
  }
  if (Stopping(config, result)) return result;
  // Cut short by a stop, the kept entries are not all there: nothing goes
  // on the list then.
  std::vector<WatchAppEntry> kept = config.kept_entries ? config.kept_entries(table) : std::vector<WatchAppEntry>{};
  if (Stopping(config, result)) return result;
  BootSnapshot snap = ComputeBootSnapshot(table, init_app_list, config.root_guard, std::move(kept));
  if (Stopping(config, result)) return result;
  Count(snap, result);
  watch_app_list.Replace(std::move(snap.entries));
  result.elapsed_ms = MsSince(start);
  return result;
}

BootReseedResult RunBootReseed(AppListEvaluator& evaluator, const InitAppList& init_app_list,
                               WatchAppList& watch_app_list, const BootReseedConfig& config,
                               const std::function<std::vector<ProcEntry>()>& enumerate) {
  BootReseedResult result;
  if (Stopping(config, result)) return result;
  // A tool that starts while the table is read goes on the list at its
  // exec: the table, read too early to hold it, does not take it off.
  const uint64_t read_began = watch_app_list.BeginTableRead();
  std::vector<ProcEntry> table = enumerate ? enumerate() : std::vector<ProcEntry>{};
  const auto start = std::chrono::steady_clock::now();
  if (config.es_message_version <= 3) {
    result.status = BootReseedResult::kSkippedOldMessageVersion;
    return result;
  }
  if (Stopping(config, result)) return result;
  if (table.empty()) {
    result.status = BootReseedResult::kNoLiveProcesses;
    return result;
  }
  // What the list holds (the first read's snapshot, or the list in force at
  // a later reseed of the same run) stays as it is where it still runs; the
  // list changes by what is gone and what is new, in one step that keeps
  // whatever was added to it meanwhile.
  std::shared_ptr<const WatchAppListSnapshot> before = watch_app_list.GetSnapshot();
  CarryOver carry = CarryOverTo(*before, table, read_began);
  BootSnapshot snap = ComputeBootSnapshot(table, init_app_list, config.root_guard, {}, carry.running);
  if (Stopping(config, result)) return result;
  Count(snap, result);
  std::vector<WatchAppEntry> set = std::move(carry.moved);
  set.reserve(set.size() + snap.entries.size());
  for (auto& [key, e] : snap.entries) set.push_back(std::move(e));
  watch_app_list.Apply(carry.gone, std::move(set), read_began);
  if (config.mute_callback) {
    for (const auto& token : snap.mute_tokens) config.mute_callback(token);
  }
  result.muted = static_cast<uint32_t>(snap.mute_tokens.size());
  result.unjournaled = evaluator.MarkBootReseedComplete(config.stopping);
  if (!evaluator.armed()) {
    result.status = BootReseedResult::kStopped;  // the replay was cut short
    return result;
  }
  if (result.unjournaled > 0) {
    // Some process starts of the reseed's time were not written down: what
    // lies beneath the watched processes now is read from the table again.
    const uint64_t again_began = watch_app_list.BeginTableRead();
    result.descendants +=
        AddWhatTheListMisses(enumerate(), init_app_list, watch_app_list, config.root_guard, again_began);
  }
  result.elapsed_ms = MsSince(start);
  result.status = BootReseedResult::kDone;
  return result;
}

}  // namespace vantorell::applist
