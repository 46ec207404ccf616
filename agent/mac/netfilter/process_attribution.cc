/*
 * Names the tool behind a process by climbing from its pid through its parents and matching each
 * executable path against the bundled app list. The walker and the cache do not call each other: a
 * caller looks up, walks and records. The cache guards its entries with a mutex.
 */
#include "netfilter/process_attribution.h"

#include "netfilter/bundled_init_app_list.h"

namespace vantorell::netfilter {

LibProcStats::LibProcStats(std::shared_ptr<const mac::IProcessTable> table) : table_(std::move(table)) {}

std::optional<ProcStats> LibProcStats::Stats(int32_t pid) const {
  const auto facts = table_->Lookup(pid);
  if (!facts) return std::nullopt;
  ProcStats out;
  out.pid = pid;
  out.ppid = facts->ppid;
  out.comm = facts->comm.substr(0, 16);
  out.path = facts->exe_path;
  // An empty path marks the lookup as failed; the walker then matches "/" plus the short name
  // instead.
  out.path_failed = out.path.empty();
  return out;
}

ProcessAttribution ProcessAttribution::Untracked(int32_t pid, uint32_t pidversion, int chain_depth,
                                                 std::vector<std::string> chain_paths) {
  ProcessAttribution a;
  a.pid = pid;
  a.pidversion = pidversion;
  a.chain_depth = chain_depth;
  a.walk_complete = true;
  a.chain_paths = std::move(chain_paths);
  return a;
}

ParentChainWalker::ParentChainWalker(std::unique_ptr<ProcStatsProvider> stats, int max_depth)
    : stats_(std::move(stats)), max_depth_(max_depth) {}

ProcessAttribution ParentChainWalker::Walk(int32_t pid, uint32_t pidversion) const {
  // Nothing is examined here, yet the result counts as complete, so Record accepts it.
  if (pid < 1 || max_depth_ < 1) return ProcessAttribution::Untracked(pid, pidversion, 0, {});
  ProcessAttribution out;
  out.pid = pid;
  out.pidversion = pidversion;
  int32_t current = pid;
  int steps = 0;
  for (;;) {
    const auto stats = stats_->Stats(current);
    // A process without facts ends the walk early. Names matched below it are kept, but the
    // incomplete mark keeps the result out of the cache.
    if (!stats) {
      out.walk_complete = false;
      break;
    }
    std::string examined = stats->path_failed ? "/" + stats->comm : stats->path;
    const MatchResult match = MatchBundledApp(examined);
    out.chain_paths.push_back(std::move(examined));
    // The match highest up the chain wins.
    if (match.kind != MatchKind::kNoMatch) out.canonical_name = match.canonical_name;
    // A parent of 0 or 1 ends the chain and is not examined itself.
    if (stats->ppid < 2) break;
    ++steps;
    // The limit counts examined processes and also stops a looping chain. With a limit of 3, a
    // longer chain stops at the grandparent with depth 3; one that ends there by itself has depth
    // 2.
    if (steps == max_depth_) break;
    current = stats->ppid;
  }
  out.chain_depth = steps;
  out.ancestor_root = out.canonical_name;
  return out;
}

PIDAttributionCache::PIDAttributionCache(size_t capacity) : inner_(capacity) {}

std::optional<ProcessAttribution> PIDAttributionCache::Lookup(int32_t pid, uint32_t pidversion) {
  std::lock_guard<std::mutex> lock(mu_);
  return inner_.Read(KeyOf(pid, pidversion));
}

void PIDAttributionCache::Record(const ProcessAttribution& attribution) {
  if (!attribution.walk_complete) return;
  std::lock_guard<std::mutex> lock(mu_);
  inner_.Set(KeyOf(attribution.pid, attribution.pidversion), attribution);
}

void PIDAttributionCache::Invalidate(int32_t pid) {
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t key : inner_.keys()) {
    // The pid fills the key's upper 32 bits, so this drops the pid's entries of every pidversion.
    if (static_cast<uint32_t>(key >> 32) == static_cast<uint32_t>(pid)) inner_.RemoveValue(key);
  }
}

size_t PIDAttributionCache::count() {
  std::lock_guard<std::mutex> lock(mu_);
  return inner_.count();
}

}  // namespace vantorell::netfilter
