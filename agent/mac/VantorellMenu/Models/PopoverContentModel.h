// The popover's decisions as pure functions: which sections show, with which
// values and texts. The popover views are rebuilt from these on every change
// of the status model; nothing here keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/AgentBuckets.h"
#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/VersionCompat.h"
#include "VantorellMenu/ViewModels/DaemonHealth.h"
#include "VantorellMenu/ViewModels/StatusPillModel.h"

namespace vantorell::menu {

// A version mismatch worth telling: never unknown or compatible.
struct VersionSkewNotice {
  CompatStatus status;
  std::string menuVersionRaw;
  std::optional<std::string> daemonVersionRaw;
  friend bool operator==(const VersionSkewNotice&, const VersionSkewNotice&) = default;
};

// An update this Mac cannot take yet, or one it can (whose banner comes with
// the update views).
struct PendingUpdateOffer {
  enum class Kind { actionable, macOSRequired };
  Kind kind = Kind::actionable;
  std::string advertisedVersion;
  std::string requiresMacOS;  // macOSRequired only
  friend bool operator==(const PendingUpdateOffer&, const PendingUpdateOffer&) = default;
};

// The built-in AI-tool registry as the popover reads it: its current list
// and whether that list is the daemon's (live) or the registry's fallback.
struct BuiltInToolsSnapshot {
  std::vector<BundledAgent> agents;
  bool isLive = false;
};

namespace PopoverContentModel {

enum class MonitoredRendering { unavailable, listStale, list };

inline constexpr int kWidth = 345;
inline constexpr int kListMaxHeight = 142;

// Seconds since the daemon started; 0 without a start time or with one at or
// after `nowSeconds` (wall clock, seconds since 1970).
int64_t uptimeSeconds(const std::optional<DaemonStatus>& status, double nowSeconds);
// "—", "1h 2m", "2d 7h".
std::string formatUptime(int64_t seconds);
// Distinct (tool, instance root) groups.
int64_t monitoredGroupCount(const std::vector<WatchAppEntry>& entries);
std::optional<VersionSkewNotice> versionSkewBanner(const std::optional<DaemonStatus>& status,
                                                   const std::optional<std::string>& menuVersionRaw);
size_t recentEventsRenderCap(bool frozen);
bool shouldShowFallbackBanner(DaemonHealth health, bool registryIsLive);
MonitoredRendering monitoredRenderState(bool unavailable, bool stale);
// `workingMode` is the status's: only 1 enforces.
StatusPillStatus computePillStatus(bool breakGlass, DaemonHealth health, Edition edition,
                                   const ProtectionState& protection, int64_t breakGlassSecondsLeft,
                                   int64_t workingMode);
// "%02d:%02d" of minutes and seconds ("04:59"); past an hour the minutes go
// on counting ("75:00"). Negative counts as 0.
std::string formatBreakGlassRemaining(int64_t seconds);
// The managed tool named by the last component of the event's parent path.
std::optional<std::string> agentNameFromEvent(const AgentEvent& event, const std::vector<BundledAgent>& registry);
// The first entries to show under "RECENT ACTIVITY".
std::vector<AgentEvent> recentEventsShown(const std::vector<AgentEvent>& events, bool frozen);

// Notices.
std::string humanizeWindow(int64_t seconds);
std::string floodBannerBody(int64_t windowSeconds);
std::string versionSkewMessage(const VersionSkewNotice& notice);
std::string macOSUpgradeTitle(const std::string& updateVersion);
std::string macOSUpgradeDetail(const std::string& requiresMacOS);

// Monitored list expansion: the first live bucket with rows of each name in
// `initially` opens by default; a recorded choice wins; no rows, never open.
std::set<WatchGroupKey> defaultExpanded(const std::vector<AgentBucket>& buckets, const std::set<std::string>& initially);
bool isExpanded(const AgentBucket& bucket, const std::set<WatchGroupKey>& defaults,
                const std::map<WatchGroupKey, bool>& userChoice);

}  // namespace PopoverContentModel
}  // namespace vantorell::menu
