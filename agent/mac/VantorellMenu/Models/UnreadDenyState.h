// Whether a denial arrived that the user has not looked at yet, and the
// newest denial id the user is taken to have seen (persisted across launches
// by the status view model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "VantorellMenu/Models/AgentEvent.h"

namespace vantorell::menu {

struct UnreadDenyState {
  int64_t lastSeenDenyId = 0;
  bool unreadDeny = false;
  // lastSeenDenyId is a real baseline (persisted, or set by the first poll).
  bool initialized = false;
  std::optional<int64_t> latestObservedDenyId;

  explicit UnreadDenyState(std::optional<int64_t> persistedLastSeenDenyId = std::nullopt);

  // The newest denial id of one poll; none (a failed poll) changes nothing.
  void applyPoll(std::optional<int64_t> latestDenyId);
  // The user has seen every denial up to the newest known one.
  void markRead(std::optional<int64_t> latestDenyId);

  friend bool operator==(const UnreadDenyState&, const UnreadDenyState&) = default;
};

// The popover's activity list after unread denials: the `cap` newest denials
// first, then the newest other events that are not denials, at most `cap` in all.
std::vector<AgentEvent> DenyPriorityMerge(const std::vector<AgentEvent>& denies, const std::vector<AgentEvent>& mixed,
                                          size_t cap);

}  // namespace vantorell::menu
