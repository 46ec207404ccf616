// The popover's model of the running AI-tool instances: the daemon's watched
// processes grouped per tool and instance root, each group with a letter
// badge, up to three process rows with their ages and its recent denials.
// Pure and rebuilt on every evaluation of the popover.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

struct ProcRow {
  int64_t pid = 0;
  std::string command;  // last path component of the executable
  std::string age;      // "now", "5m", "2h", "3d", or empty without an add time
  friend bool operator==(const ProcRow&, const ProcRow&) = default;
};

struct AgentBucket {
  std::string agent;
  std::string glyphLetter;
  tokens::Rgba glyphColor;
  std::vector<ProcRow> procs;  // at most three
  int64_t blockedCount = 0;
  std::optional<WatchRootInstance> rootInstance;
  std::optional<std::string> rootProcessPath;
  bool isLiveSession = false;

  WatchGroupKey id() const { return {agent, rootInstance}; }
  bool isExpandable() const { return !procs.empty(); }
  friend bool operator==(const AgentBucket&, const AgentBucket&) = default;
};

enum class AgentColorBucket { purpleGroup, blueGroup, greenGroup, otherGroup };

namespace AgentBuckets {

using AgentNameOf = std::function<std::optional<std::string>(const AgentEvent&)>;
using WallClockNs = std::function<uint64_t()>;

inline constexpr size_t kMaxProcRows = 3;

// One bucket per group of watched processes, in group-key order. Rooted
// groups count the denials of their processes (by pid, else parent pid);
// rootless groups count the denials whose agent name is theirs.
std::vector<AgentBucket> build(const std::vector<WatchAppEntry>& entries, const std::vector<AgentEvent>& recentEvents,
                               const AgentNameOf& agentNameOf, const std::vector<BundledAgent>& registry,
                               const WallClockNs& now = {});

// The real-time clock, seconds × 10⁹ + nanoseconds.
uint64_t currentWallNs();
std::string ageString(uint64_t addedWallNs, uint64_t nowNs);

// The rows a group shows (before the cap): rootless groups list their
// instance roots first; rooted groups leave the root itself to the header.
std::vector<WatchAppEntry> groupRows(const std::vector<WatchAppEntry>& group, const std::optional<WatchRootInstance>& root);

AgentColorBucket colorBucket(const std::string& agent, const std::vector<BundledAgent>& registry);
tokens::Rgba color(const std::string& agent, const std::vector<BundledAgent>& registry);

}  // namespace AgentBuckets
}  // namespace vantorell::menu
