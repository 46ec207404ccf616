/*
 * Counts how far a draft is from the live policy. Each rule list is stripped of incomplete rules,
 * indexed by id and compared in both directions, and the agent changes are added to the sum.
 */
#include "VantorellMenu/ViewModels/PolicyDraft.h"

#include "VantorellMenu/Models/LocalAgentEdits.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace vantorell::menu {
namespace {

template <class Rule>
std::vector<Rule> Complete(const std::vector<Rule>& rules, const std::function<bool(const Rule&)>& isIncomplete) {
  std::vector<Rule> out;
  for (const Rule& r : rules) {
    if (!isIncomplete(r)) out.push_back(r);
  }
  return out;
}

// The first rule of each id wins; later repeats are ignored on both sides.
template <class Rule>
std::unordered_map<std::string, const Rule*> ById(const std::vector<Rule>& rules) {
  std::unordered_map<std::string, const Rule*> map;
  // The map points into `rules`, so the vector must outlive it unchanged.
  for (const Rule& r : rules) map.emplace(r.id, &r);
  return map;
}

// Live ids a and b against a draft with b changed and c new give 3: b and c from the first loop, a
// from the second.
template <class Rule>
int DiffCount(const std::vector<Rule>& live, const std::vector<Rule>& draft) {
  auto liveMap = ById(live);
  auto draftMap = ById(draft);
  int count = 0;
  for (const auto& [id, rule] : draftMap) {
    auto it = liveMap.find(id);
    if (it == liveMap.end() || !(*it->second == *rule)) ++count;
  }
  for (const auto& entry : liveMap) {
    if (!draftMap.count(entry.first)) ++count;
  }
  return count;
}

std::vector<NetworkRule> Comparable(std::vector<NetworkRule> rules) {
  for (NetworkRule& r : rules) r = r.comparableForDiff();
  return rules;
}

}  // namespace

int PolicyDraft::pendingChangeCount(const LocalPolicy& live, const Incomplete<ProcessRule>& isIncomplete,
                                    const Incomplete<FileRule>& isFileIncomplete,
                                    const Incomplete<NetworkRule>& isNetworkIncomplete) const {
  // Each side is filtered on its own, so a live rule made incomplete in the draft counts as
  // removed. Only network rules are normalised before comparing.
  return DiffCount(Complete(live.processRules, isIncomplete), Complete(policy.processRules, isIncomplete)) +
         DiffCount(Complete(live.fileRules, isFileIncomplete), Complete(policy.fileRules, isFileIncomplete)) +
         DiffCount(Comparable(Complete(live.networkRules, isNetworkIncomplete)),
                   Comparable(Complete(policy.networkRules, isNetworkIncomplete))) +
         static_cast<int>(LocalAgentEdits::changes(live.agents, policy.agents).total());
}

}  // namespace vantorell::menu
