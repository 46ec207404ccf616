// Recently seen executables and the agent picker: the rows of the
// list_pickable_processes reply, their selection handles, and the
// resolution of a returned handle into a new agent row of the local policy.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "daemon/applist/policy_doc/local_policy_doc.h"
#include "daemon/applist/root_guard.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

class InitAppList;

using PickerJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

struct RecentlySeenEntry {
  std::string name;
  std::string exe_path;
  std::string team_id;
  std::string signing_id;
  uint32_t uid = 0;
  uint64_t last_seen_ns = 0;
};

class RecentlySeenBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  static constexpr uint64_t kDefaultWindowNs = 3600000000000ULL;

  RecentlySeenBuffer(size_t capacity, uint64_t window_ns);

  void Observe(const RecentlySeenEntry& entry, uint64_t now_ns);
  // Entries still inside the window, newest first.
  std::vector<RecentlySeenEntry> Snapshot(uint64_t now_ns) const;

  static std::string KeyOf(const RecentlySeenEntry& entry);

 private:
  bool Expired(const RecentlySeenEntry& entry, uint64_t now_ns) const;

  const size_t capacity_;
  const uint64_t window_ns_;
  mutable std::mutex mutex_;
  std::vector<RecentlySeenEntry> entries_;  // order of first sighting
};

struct SelectionHandle {
  enum class Kind { kRunning, kRecent };
  Kind kind = Kind::kRunning;
  uint32_t pid = 0;
  uint32_t task_cookie = 0;
  std::string exe_path;
  std::string name;
};

struct PickableEntry {
  std::string name;
  std::string exe_path;
  bool ai_likely = false;
  bool already_tracked = false;
  std::string tracked_kind;
  std::string tracked_root;
  std::optional<uint32_t> pid;
  std::optional<uint64_t> last_seen_ns;
  SelectionHandle selection;
};

struct TrackedLookup {
  bool found = false;
  std::string kind;  // "user" or "vendor"
};

struct WatchClassification {
  bool already_tracked = false;
  std::string tracked_kind;
  std::string tracked_root;
};

struct LiveReadResult {
  bool ok = false;
  uint32_t task_cookie = 0;
  uint32_t uid = 0;
  bool is_platform_binary = false;
  std::string exe_path;
  std::string team_id;
  std::string signing_id;
};

struct SelectionResolution {
  bool ok = false;
  std::string code;  // "E_AGENT_SELECTION_STALE", "E_AGENT_NOT_TRACKABLE"
  AppListEntry entry;
};

bool IsAiLikely(std::string_view name, std::string_view team_id, std::string_view exe_path);
TrackedLookup LookupTracked(const InitAppList& list, std::string_view name);
WatchClassification ClassifyAgainstWatch(const TrackedLookup& lookup, const InitAppList& list,
                                         const WatchAppListSnapshot& snapshot, uint32_t pid, uint32_t task_cookie,
                                         std::string_view exe_path);

void WriteSelectionHandle(PickerJsonWriter& w, const SelectionHandle& handle);
bool ParseSelectionHandle(std::string_view text, SelectionHandle& handle);
void WritePickableEntry(PickerJsonWriter& w, const PickableEntry& entry);
// The reply of the picker: texts cut, entries listed while the reply stays
// within the reply cap, "truncated" when any was left out.
std::string BuildPickableProcessesJson(const std::vector<PickableEntry>& running,
                                       const std::vector<PickableEntry>& recent);

SelectionResolution ResolveRunningSelection(const SelectionHandle& handle, const LiveReadResult& live,
                                            const RootGuardConfig& guard, std::string_view display_name);
SelectionResolution ResolveRecentSelection(const SelectionHandle& handle, const RecentlySeenEntry* entry,
                                           std::string_view display_name);

}  // namespace vantorell::applist
