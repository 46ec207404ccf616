/*
 * Computes the values, states and texts the popover shows from its arguments alone; even the clock
 * is passed in. Some functions feed others: versionSkewBanner decides whether there is a notice
 * and versionSkewMessage words it, computePillStatus formats its countdown through
 * formatBreakGlassRemaining, and defaultExpanded yields the set isExpanded falls back on. An
 * absent status or a negative time gives a neutral value such as 0 or a dash rather than an error.
 */
#include "VantorellMenu/Models/PopoverContentModel.h"

#include <algorithm>
#include <cstdio>

#include "VantorellMenu/Models/ManagedProcs.h"
#include "VantorellMenu/Utilities/PathSplit.h"

namespace vantorell::menu::PopoverContentModel {

int64_t uptimeSeconds(const std::optional<DaemonStatus>& status, double nowSeconds) {
  if (!status || !status->daemonEpochNs) return 0;
  const double clamped = nowSeconds < 0 ? 0 : nowSeconds;
  const auto nowNs = static_cast<uint64_t>(clamped * 1e9);
  // Must precede the subtraction: both values are unsigned, so a start time ahead of the clock
  // would wrap to a huge uptime instead of going negative.
  if (nowNs <= *status->daemonEpochNs) return 0;
  return static_cast<int64_t>((nowNs - *status->daemonEpochNs) / 1'000'000'000ULL);
}

std::string formatUptime(int64_t s) {
  if (s <= 0) return "\u2014";
  // Remainders are cut off, not rounded: 30 gives "0h 0m", and 93784 (1 day, 2 hours, 3 minutes, 4
  // seconds) gives "1d 2h".
  if (s < 86400) return std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m";
  return std::to_string(s / 86400) + "d " + std::to_string((s % 86400) / 3600) + "h";
}

int64_t monitoredGroupCount(const std::vector<WatchAppEntry>& entries) {
  std::set<WatchGroupKey> keys;
  // Entries sharing both fields collapse into one key, so two instances of one tool count as 2
  // while several entries of one instance count as 1.
  for (const WatchAppEntry& e : entries) keys.insert({e.ancestorRoot, e.rootInstance});
  return static_cast<int64_t>(keys.size());
}

std::optional<VersionSkewNotice> versionSkewBanner(const std::optional<DaemonStatus>& status,
                                                   const std::optional<std::string>& menuVersionRaw) {
  // A named copy, because daemonView points into it and must stay valid through evaluate.
  std::optional<std::string> daemon = status ? status->daemonVersion : std::nullopt;
  std::optional<std::string_view> menuView, daemonView;
  if (menuVersionRaw) menuView = *menuVersionRaw;
  if (daemon) daemonView = *daemon;
  CompatStatus compat = VersionCompat::evaluate(menuView, daemonView);
  if (compat.kind == CompatStatus::Kind::unknown || compat.kind == CompatStatus::Kind::compatible) return std::nullopt;
  return VersionSkewNotice{compat, menuVersionRaw.value_or(""), daemon};
}

size_t recentEventsRenderCap(bool frozen) { return frozen ? 15 : 4; }

bool shouldShowFallbackBanner(DaemonHealth health, bool registryIsLive) {
  return health == DaemonHealth::healthy && !registryIsLive;
}

MonitoredRendering monitoredRenderState(bool unavailable, bool stale) {
  if (unavailable) return MonitoredRendering::unavailable;
  return stale ? MonitoredRendering::listStale : MonitoredRendering::list;
}

StatusPillStatus computePillStatus(bool breakGlass, DaemonHealth health, Edition edition,
                                   const ProtectionState& protection, int64_t breakGlassSecondsLeft,
                                   int64_t workingMode) {
  using K = StatusPillStatus::Kind;
  // Break-glass outranks the rest, even an unhealthy daemon. After it protection decides; health
  // and working mode count only under protectedNow, and edition only tells connecting from
  // offline.
  if (breakGlass) return {K::breakglass, formatBreakGlassRemaining(breakGlassSecondsLeft)};
  switch (protection.kind) {
    case ProtectionState::Kind::undetermined: return {edition == Edition::unknown ? K::connecting : K::offline};
    // The daemon answered, refusing the status: neither connecting nor offline.
    case ProtectionState::Kind::notKnownYet: return {K::checking};
    case ProtectionState::Kind::protectedNow:
      if (health != DaemonHealth::healthy) return {K::degraded};
      // A mode other than 1 or 0 is reported as not known instead of being passed off as learning.
      return {workingMode == 1 ? K::enforce : workingMode == 0 ? K::learning : K::modeNotKnown};
    case ProtectionState::Kind::notProtected: break;
  }
  return {K::setupNeeded};
}

std::string formatBreakGlassRemaining(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::optional<std::string> agentNameFromEvent(const AgentEvent& event, const std::vector<BundledAgent>& registry) {
  return ManagedProcs::canonicalId(SplitPath(event.parentPath).base, registry);
}

std::vector<AgentEvent> recentEventsShown(const std::vector<AgentEvent>& events, bool frozen) {
  const size_t cap = recentEventsRenderCap(frozen);
  // Taken from the front, so the order of events decides which ones show; the min keeps the end
  // iterator inside a list shorter than the cap.
  return {events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(cap, events.size()))};
}

std::string humanizeWindow(int64_t seconds) {
  if (seconds <= 0) return "minutes";
  // 1 to 59 seconds round up so the text is never "0m"; longer windows round down, 3599 to "59m"
  // and 5400 to "1h".
  if (seconds < 60) return "1m";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds / 3600) + "h";
}

std::string floodBannerBody(int64_t windowSeconds) {
  return "Data is kept only ~" + humanizeWindow(windowSeconds) +
         " before it's overwritten. Open a rules tab \u2192 Smart optimize to review and quiet routine accesses.";
}

std::string versionSkewMessage(const VersionSkewNotice& n) {
  const std::string& menu = n.menuVersionRaw;
  const std::string daemon = n.daemonVersionRaw.value_or("?");
  const std::string by = std::to_string(n.status.by);
  const std::string plural = n.status.by == 1 ? "" : "s";
  switch (n.status.kind) {
    case CompatStatus::Kind::daemonTooOld:
      return "Daemon is " + by + " minor version" + plural + " too old (" + daemon + " vs menu " + menu +
             "). Restart Orvane to pick up the new daemon.";
    case CompatStatus::Kind::menuTooOld:
      return "Menu is " + by + " minor version" + plural + " behind daemon (" + menu + " vs daemon " + daemon +
             "). Restart Orvane to pick up the new menu.";
    case CompatStatus::Kind::majorMismatch:
      return "Orvane is incompatible (menu " + menu + " \u2194 daemon " + daemon + "). Reinstall to fix.";
    case CompatStatus::Kind::unknown:
    case CompatStatus::Kind::compatible: break;
  }
  return "";
}

std::string macOSUpgradeTitle(const std::string& updateVersion) { return "Update " + updateVersion + " is available"; }

std::string macOSUpgradeDetail(const std::string& requiresMacOS) {
  return "Requires macOS " + requiresMacOS + ". Update macOS first to receive this release.";
}

std::set<WatchGroupKey> defaultExpanded(const std::vector<AgentBucket>& buckets,
                                        const std::set<std::string>& initially) {
  std::map<std::string, WatchGroupKey> firstByAgent;
  for (const AgentBucket& b : buckets) {
    // emplace keeps the first bucket stored for a name, so with two live expandable ones of the
    // same agent only the earlier in list order can open by default.
    if (b.isLiveSession && b.isExpandable()) firstByAgent.emplace(b.agent, b.id());
  }
  std::set<WatchGroupKey> out;
  for (const std::string& name : initially) {
    auto it = firstByAgent.find(name);
    if (it != firstByAgent.end()) out.insert(it->second);
  }
  return out;
}

bool isExpanded(const AgentBucket& bucket, const std::set<WatchGroupKey>& defaults,
                const std::map<WatchGroupKey, bool>& userChoice) {
  // Tested before the recorded choice: a bucket without rows stays closed even if the user opened
  // it, and the choice, left in the map, applies again once rows return.
  if (!bucket.isExpandable()) return false;
  auto it = userChoice.find(bucket.id());
  if (it != userChoice.end()) return it->second;
  return defaults.count(bucket.id()) > 0;
}

}  // namespace vantorell::menu::PopoverContentModel
