// The on / partly on / off state of a vendor pack or user group, with every
// text that describes it, and the small per-row helpers all three rule lists
// share (reveal descriptors, user-group header summaries).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "VantorellMenu/Models/RuleGroupExpansion.h"
#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu {

struct GroupSwitchState {
  int enabledCount = 0;
  int memberCount = 0;

  static GroupSwitchState fromFlags(const std::vector<bool>& enabled);

  // One enabled member is enough to call the group on; the off case is
  // decided first, so a group with no enabled member is never "partly".
  bool isOn() const { return enabledCount > 0; }
  bool isPartlyOn() const { return isOn() && enabledCount < memberCount; }
  bool dims() const { return !isOn(); }
  std::optional<std::string> partlyOnNote() const;  // "2 of 5 on"
  std::string packHelp() const;
  std::string groupHelp() const;
  std::string packHoverLine() const;  // "Pack partly enabled · 2 of 5 on"

  // "OFF" for a disabled member, else "ALLOW", "LOG" or "DENY".
  static std::string memberHoverLabel(bool enabled, RuleActionChoice action);

  // A switch value: reads the state's isOn as it was when made; writing
  // hands the new position to `set` and nothing else, so the switch moves
  // only once the rules have changed and the row is rebuilt.
  struct Binding {
    bool value = false;
    std::function<void(bool)> set;
    void write(bool on) const {
      if (set) set(on);
    }
  };
  Binding binding(std::function<void(bool)> set) const { return Binding{isOn(), std::move(set)}; }

  friend bool operator==(const GroupSwitchState&, const GroupSwitchState&) = default;
};

template <class Rule>
GroupSwitchState SwitchStateOf(const VendorGroup<Rule>& group) {
  std::vector<bool> flags;
  flags.reserve(group.children.size());
  for (const Rule& r : group.children) flags.push_back(r.enabled);
  return GroupSwitchState::fromFlags(flags);
}

template <class Rule>
RuleListRevealRow RevealRowOf(const AggregatedRow<Rule>& row) {
  RuleListRevealRow out;
  out.rowID = row.rowID();
  if (const VendorGroup<Rule>* g = row.group()) {
    out.groupKey = g->key;
    for (const Rule& r : g->children) out.ruleIDs.push_back(r.id);
  } else {
    out.ruleIDs.push_back(row.rule()->id);
  }
  return out;
}

template <class Rule>
std::vector<RuleListRevealRow> RevealRowsOf(const std::vector<AggregatedRow<Rule>>& rows) {
  std::vector<RuleListRevealRow> out;
  out.reserve(rows.size());
  for (const AggregatedRow<Rule>& r : rows) out.push_back(RevealRowOf(r));
  return out;
}

// The common action choice of a run; none when members differ or none exist.
template <class Rule>
std::optional<RuleActionChoice> AggregateChoiceOf(const std::vector<Rule>& members) {
  std::vector<RuleActionChoice> choices;
  choices.reserve(members.size());
  for (const Rule& r : members) choices.push_back(UserRuleGroups::choiceOf(r));
  return RuleActionChoices::aggregate(choices);
}

namespace UserRuleGroups {

// The header summary of the user group `key` that `run` stands for: the
// given summary when there is one, else one computed from the run alone, so
// a header always has something to show.
template <class Rule>
UserGroupSummary summaryFor(const std::string& key, const std::map<std::string, UserGroupSummary>& given,
                            const std::vector<Rule>& run) {
  if (auto it = given.find(key); it != given.end()) return it->second;
  std::map<std::string, UserGroupSummary> own = summaries(run);
  if (auto it = own.find(key); it != own.end()) return it->second;
  std::string groupLabel = key;
  if (!run.empty() && run.front().vendorGroupLabel) groupLabel = *run.front().vendorGroupLabel;
  return summary(key, groupLabel, run);
}

}  // namespace UserRuleGroups

inline GroupSwitchState SwitchStateOf(const UserGroupSummary& s) { return {s.enabledCount, s.memberCount}; }

}  // namespace vantorell::menu
