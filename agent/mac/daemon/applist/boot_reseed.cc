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
                                 const RootGuardConfig& guard) {
  BootSnapshot snap;
  const uint64_t now = WallClockNs();

  std::unordered_map<uint32_t, const ProcEntry*> by_pid;
  by_pid.reserve(table.size());
  for (const auto& rec : table) by_pid.emplace(rec.pid, &rec);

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
    const ProcEntry& rec = *by_pid.at(root_pid);
    const std::string& name = candidate_name.at(root_pid);
    WatchAppEntry root;
    root.pid = root_pid;
    root.task_cookie = 0;
    root.process_path = rec.exe_path;
    root.ancestor_root = name;
    root.canonical_name = name;
    root.ancestor_chain = {name};
    root.ppid = rec.ppid;
    root.is_root = true;
    root.root_pid = root_pid;
    root.root_task_cookie = 0;
    root.added_wall_ns = now;
    snap.entries[WatchSentinelKey(root_pid)] = std::move(root);
    ++snap.roots;

    // Breadth-first over (anchor, pid); a blocked child gets no entry and
    // its children inherit from the same anchor. Each pid is walked once,
    // so a cycle cannot keep the walk going.
    std::deque<std::pair<uint32_t, uint32_t>> queue{{root_pid, root_pid}};
    std::unordered_set<uint32_t> walked{root_pid};
    while (!queue.empty()) {
      auto [anchor, pid] = queue.front();
      queue.pop_front();
      auto kids = children.find(pid);
      if (kids == children.end()) continue;
      for (uint32_t child : kids->second) {
        auto crec_it = by_pid.find(child);
        auto anchor_it = snap.entries.find(WatchSentinelKey(anchor));
        if (crec_it == by_pid.end() || anchor_it == snap.entries.end()) continue;
        if (!walked.insert(child).second) continue;
        const ProcEntry& crec = *crec_it->second;
        InitAppListMatch m = init_app_list.Match(crec.exe_path, crec.team_id, crec.signing_id);
        if (m.kind != InitAppListMatch::kNone && m.block) {
          queue.emplace_back(anchor, child);
          continue;
        }
        std::string cname =
            (m.kind != InitAppListMatch::kNone && !m.name.empty()) ? m.name : FileNamePart(crec.exe_path);
        const uint64_t key = WatchSentinelKey(child);
        if (snap.entries.count(key)) continue;
        const WatchAppEntry& a = anchor_it->second;
        WatchAppEntry d;
        d.pid = child;
        d.task_cookie = 0;
        d.process_path = crec.exe_path;
        d.ancestor_root = a.ancestor_root;
        d.root_pid = a.root_pid;
        d.root_task_cookie = a.root_task_cookie;
        d.canonical_name = cname;
        d.ancestor_chain = a.ancestor_chain;
        d.ancestor_chain.push_back(cname);
        d.ppid = crec.ppid;
        d.is_root = false;
        d.added_wall_ns = now;
        snap.entries.emplace(key, std::move(d));
        ++snap.descendants;
        queue.emplace_back(child, child);
      }
    }
  }

  for (const auto& rec : table) {
    if (snap.entries.count(WatchSentinelKey(rec.pid))) continue;
    if (rec.has_audit_token) {
      snap.mute_tokens.push_back(rec.audit_token);
    } else {
      ++snap.opaque;
    }
  }
  return snap;
}

BootReseedResult RunBootReseed(AppListEvaluator& evaluator, const InitAppList& init_app_list,
                               WatchAppList& watch_app_list, const BootReseedConfig& config,
                               const std::function<std::vector<ProcEntry>()>& enumerate) {
  BootReseedResult result;
  std::vector<ProcEntry> table = enumerate ? enumerate() : std::vector<ProcEntry>{};
  const auto start = std::chrono::steady_clock::now();
  if (config.es_message_version <= 3) {
    result.status = BootReseedResult::kSkippedOldMessageVersion;
    return result;
  }
  if (table.empty()) {
    result.status = BootReseedResult::kNoLiveProcesses;
    return result;
  }
  BootSnapshot snap = ComputeBootSnapshot(table, init_app_list, config.root_guard);
  result.roots = snap.roots;
  result.refused = snap.refused;
  result.descendants = snap.descendants;
  result.opaque = snap.opaque;
  result.name_only = snap.name_only;
  watch_app_list.Replace(std::move(snap.entries));
  if (config.mute_callback) {
    for (const auto& token : snap.mute_tokens) config.mute_callback(token);
  }
  result.muted = static_cast<uint32_t>(snap.mute_tokens.size());
  evaluator.MarkBootReseedComplete();
  result.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
      1000000);
  result.status = BootReseedResult::kDone;
  return result;
}

}  // namespace vantorell::applist
