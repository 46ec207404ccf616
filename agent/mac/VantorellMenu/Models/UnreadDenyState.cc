#include "VantorellMenu/Models/UnreadDenyState.h"

#include <algorithm>
#include <set>

namespace vantorell::menu {

UnreadDenyState::UnreadDenyState(std::optional<int64_t> persisted)
    : lastSeenDenyId(persisted.value_or(0)), initialized(persisted.has_value()) {}

void UnreadDenyState::applyPoll(std::optional<int64_t> latestDenyId) {
  if (!latestDenyId) return;
  latestObservedDenyId = latestDenyId;
  if (!initialized) {
    // A fresh installation takes every existing denial as seen.
    lastSeenDenyId = *latestDenyId;
    unreadDeny = false;
    initialized = true;
    return;
  }
  // A smaller id means the daemon's store was emptied or replaced.
  if (*latestDenyId < lastSeenDenyId) lastSeenDenyId = 0;
  unreadDeny = lastSeenDenyId < *latestDenyId;
}

void UnreadDenyState::markRead(std::optional<int64_t> latestDenyId) {
  std::optional<int64_t> newest = latestDenyId;
  if (latestObservedDenyId && (!newest || *latestObservedDenyId > *newest)) newest = latestObservedDenyId;
  if (newest && lastSeenDenyId < *newest) lastSeenDenyId = *newest;
  unreadDeny = false;
}

std::vector<AgentEvent> DenyPriorityMerge(const std::vector<AgentEvent>& denies, const std::vector<AgentEvent>& mixed,
                                          size_t cap) {
  auto newestFirst = [](const AgentEvent& a, const AgentEvent& b) { return a.id > b.id; };
  std::vector<AgentEvent> out = denies;
  std::stable_sort(out.begin(), out.end(), newestFirst);
  if (out.size() > cap) out.resize(cap);
  std::set<int64_t> taken;
  for (const AgentEvent& e : out) taken.insert(e.id);

  std::vector<AgentEvent> rest;
  for (const AgentEvent& e : mixed) {
    if (taken.count(e.id) || e.action == "deny" || e.action == "denied") continue;
    rest.push_back(e);
  }
  std::stable_sort(rest.begin(), rest.end(), newestFirst);
  for (const AgentEvent& e : rest) {
    if (out.size() >= cap) break;
    out.push_back(e);
  }
  return out;
}

}  // namespace vantorell::menu
