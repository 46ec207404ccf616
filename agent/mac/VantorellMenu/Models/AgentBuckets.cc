/*
 * Turns the flat list of watched processes and the recent events into display buckets. build()
 * first groups the entries by tool name and root instance, then counts denials for all rooted
 * groups in one pass, and last fills one bucket per group with its rows, badge, path and live
 * flag. Rooted groups get their denials through process ids, rootless ones through the agent name
 * that the caller's function returns for an event. Nothing is kept between calls, so the result
 * depends on the arguments and, when no clock is passed, on the system time.
 */
#include "VantorellMenu/Models/AgentBuckets.h"

#include <QString>

#include <algorithm>
#include <ctime>

#include "VantorellMenu/Models/ManagedProcs.h"
#include "VantorellMenu/Utilities/PathSplit.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::AgentBuckets {
namespace {

constexpr uint64_t kSecondNs = 1'000'000'000ULL;

std::string UpperFirstCharacter(const std::string& text) {
  std::string first = GraphemePrefix(text, 1);
  return QString::fromStdString(first).toUpper().toStdString();
}

// Denials per rooted group: a pid belongs to the first rooted key (in key
// order) that holds it; an event is attributed by its pid, else its parent's.
std::map<WatchGroupKey, int64_t> InstanceDenyCounts(const std::vector<AgentEvent>& events,
                                                    const std::vector<WatchGroupKey>& keys,
                                                    const std::map<WatchGroupKey, std::vector<WatchAppEntry>>& grouped) {
  // The map points into `keys`, so that vector must stay unchanged while the map is in use.
  std::map<int64_t, const WatchGroupKey*> owner;
  for (const WatchGroupKey& key : keys) {
    if (!key.root) continue;
    // emplace leaves an existing entry alone, which is what lets the first key in order keep a pid
    // that several groups list.
    for (const WatchAppEntry& e : grouped.at(key)) owner.emplace(e.pid, &key);
  }
  std::map<WatchGroupKey, int64_t> counts;
  for (const AgentEvent& ev : events) {
    if (ev.action != "denied") continue;
    auto it = owner.find(ev.pid);
    // With pid 50 unlisted and its parent 40 in a group, a denial by 50 counts for the group of
    // 40. The parent is tried only when the pid itself has no owner, so an event is counted once
    // at most.
    if (it == owner.end()) it = owner.find(ev.ppid);
    if (it == owner.end()) continue;
    ++counts[*it->second];
  }
  return counts;
}

std::optional<std::string> RootProcessPath(const std::vector<WatchAppEntry>& group,
                                           const std::optional<WatchRootInstance>& root) {
  if (!root) return std::nullopt;
  std::vector<WatchAppEntry> atRoot;
  for (const WatchAppEntry& e : group) {
    if (e.pid == root->pid) atRoot.push_back(e);
  }
  atRoot = WatchAppEntry::newestPerPid(atRoot);
  // A root without an entry, or with an empty path, gives none rather than an empty text, so
  // callers test one thing.
  if (atRoot.empty() || atRoot.front().processPath.empty()) return std::nullopt;
  return atRoot.front().processPath;
}

}  // namespace

uint64_t currentWallNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kSecondNs + static_cast<uint64_t>(ts.tv_nsec);
}

std::string ageString(uint64_t addedWallNs, uint64_t nowNs) {
  // Zero stands for no add time and must be caught first, or it would read as an age counted from
  // 1970.
  if (addedWallNs == 0) return "";
  // The values are unsigned, so a time ahead of the clock would wrap to a huge age if it reached
  // the subtraction below.
  if (addedWallNs >= nowNs) return "now";
  // Divisions round down: 5400 seconds is past the minute range and gives 5400 / 3600, so "1h"; 59
  // seconds still gives "now".
  const uint64_t seconds = (nowNs - addedWallNs) / kSecondNs;
  if (seconds < 60) return "now";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

std::vector<WatchAppEntry> groupRows(const std::vector<WatchAppEntry>& group,
                                     const std::optional<WatchRootInstance>& root) {
  std::vector<WatchAppEntry> rows;
  if (!root) {
    rows = group;
    // Roots come first, then ascending pids. The stable sort keeps entries that share both in
    // their incoming order.
    std::stable_sort(rows.begin(), rows.end(), [](const WatchAppEntry& a, const WatchAppEntry& b) {
      if (a.isRoot != b.isRoot) return a.isRoot;
      return a.pid < b.pid;
    });
    return rows;
  }
  for (const WatchAppEntry& e : group) {
    // An entry is left out if it is marked as a root or if it has the root's pid; either one is
    // enough. With root pid 40, entries 40, 52 and 47 become 47, 52.
    if (!e.isRoot && e.pid != root->pid) rows.push_back(e);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const WatchAppEntry& a, const WatchAppEntry& b) { return a.pid < b.pid; });
  return rows;
}

AgentColorBucket colorBucket(const std::string& agent, const std::vector<BundledAgent>& registry) {
  // The name is mapped to its registry id before the comparisons, and a name the registry does not
  // resolve is compared as it stands.
  const std::string name = ManagedProcs::canonicalId(agent, registry).value_or(agent);
  if (name == "claude" || name == "claude-code" || name == "claude-mcp") return AgentColorBucket::purpleGroup;
  if (name == "cursor") return AgentColorBucket::blueGroup;
  if (name == "codex" || name == "copilot") return AgentColorBucket::greenGroup;
  return AgentColorBucket::otherGroup;
}

tokens::Rgba color(const std::string& agent, const std::vector<BundledAgent>& registry) {
  switch (colorBucket(agent, registry)) {
    case AgentColorBucket::purpleGroup: return tokens::kAccentPurple;
    case AgentColorBucket::greenGroup: return tokens::kAccentGreen;
    // Blue and other share one colour, so both leave the switch for the return below, which also
    // gives the function a value on every path.
    case AgentColorBucket::blueGroup:
    case AgentColorBucket::otherGroup: break;
  }
  return tokens::kAccentBlue;
}

std::vector<AgentBucket> build(const std::vector<WatchAppEntry>& entries, const std::vector<AgentEvent>& recentEvents,
                               const AgentNameOf& agentNameOf, const std::vector<BundledAgent>& registry,
                               const WallClockNs& now) {
  std::map<WatchGroupKey, std::vector<WatchAppEntry>> grouped;  // keyed in group-key order
  for (const WatchAppEntry& e : entries) grouped[WatchGroupKey{e.ancestorRoot, e.rootInstance}].push_back(e);
  if (grouped.empty()) return {};
  std::vector<WatchGroupKey> keys;
  keys.reserve(grouped.size());
  for (const auto& [key, group] : grouped) keys.push_back(key);

  // Both lookups cover all groups at once and are made before the loop, so the events and entries
  // are not scanned again for each rooted bucket.
  const std::map<WatchGroupKey, int64_t> rootedDenials = InstanceDenyCounts(recentEvents, keys, grouped);
  const std::set<WatchGroupKey> live = WatchAppEntry::liveSessionKeys(entries);

  std::vector<AgentBucket> buckets;
  buckets.reserve(keys.size());
  for (const WatchGroupKey& key : keys) {
    const std::vector<WatchAppEntry>& group = grouped.at(key);
    AgentBucket b;
    b.agent = key.agent;
    b.rootInstance = key.root;
    std::vector<WatchAppEntry> rows = groupRows(group, key.root);
    // The cap applies after groupRows has sorted, so the shown rows are the first three in that
    // order.
    for (size_t i = 0; i < rows.size() && i < kMaxProcRows; ++i) {
      const uint64_t nowNs = now ? now() : currentWallNs();  // read anew per row
      b.procs.push_back({rows[i].pid, SplitPath(rows[i].processPath).base, ageString(rows[i].addedWallNs, nowNs)});
    }
    if (key.root) {
      auto it = rootedDenials.find(key);
      // Groups without a denial have no entry in the map, hence the explicit 0.
      b.blockedCount = it == rootedDenials.end() ? 0 : it->second;
    } else {
      for (const AgentEvent& ev : recentEvents) {
        if (ev.action != "denied") continue;
        // Calling an empty std::function throws, so without a name function rootless groups simply
        // count no denials.
        std::optional<std::string> name = agentNameOf ? agentNameOf(ev) : std::nullopt;
        if (name && *name == key.agent) ++b.blockedCount;
      }
    }
    b.glyphLetter = UpperFirstCharacter(key.agent);
    b.glyphColor = color(key.agent, registry);
    b.rootProcessPath = RootProcessPath(group, key.root);
    b.isLiveSession = live.count(key) > 0;
    buckets.push_back(std::move(b));
  }
  return buckets;
}

}  // namespace vantorell::menu::AgentBuckets
