// The pure decisions behind expandable group rows: which groups are open,
// what a group row dims for a rule-test hit, which group must open to show
// a highlighted rule, and where the list scrolls when the highlight or the
// expansion changes.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorell::menu {

struct GroupRowHitState {
  bool headerDimmed = false;
  std::vector<bool> memberDimmed;  // one entry per member
  std::optional<size_t> hitMemberIndex;

  // `rowIndex` is this group's top-level row; `hitRowIndex` the row that
  // holds the test hit (none without a shown result).
  static GroupRowHitState make(size_t rowIndex, std::optional<size_t> hitRowIndex,
                               const std::vector<std::string>& memberIDs, const std::optional<std::string>& hitRuleId);
  bool isMemberDimmed(size_t i) const { return i < memberDimmed.size() && memberDimmed[i]; }
  friend bool operator==(const GroupRowHitState&, const GroupRowHitState&) = default;
};

// One top-level list row as the reveal logic sees it.
struct RuleListRevealRow {
  std::string rowID;
  std::optional<std::string> groupKey;
  std::vector<std::string> ruleIDs;
  friend bool operator==(const RuleListRevealRow&, const RuleListRevealRow&) = default;
};

struct RuleListRevealState {
  std::set<std::string> expanded;
  std::optional<std::string> highlightedRuleId;
  friend bool operator==(const RuleListRevealState&, const RuleListRevealState&) = default;
};

struct RuleListScrollTarget {
  std::string rowID;
  double anchorX = 0.5;
  double anchorY = 0.5;  // 0 top of the row, 1 its bottom
  friend bool operator==(const RuleListScrollTarget&, const RuleListScrollTarget&) = default;
};

namespace RuleGroupExpansion {

std::set<std::string> toggled(std::set<std::string> expanded, const std::string& key);

// `expanded` plus the group key of the first rule with `ruleID`, when it has one.
template <class Rule>
std::set<std::string> revealing(const std::string& ruleID, const std::vector<Rule>& rules,
                                std::set<std::string> expanded) {
  for (const Rule& r : rules) {
    if (r.id != ruleID) continue;
    if (std::optional<std::string> k = r.groupKey()) expanded.insert(*k);
    break;
  }
  return expanded;
}

}  // namespace RuleGroupExpansion

namespace RuleListReveal {

// Scroll to a newly highlighted rule; else back to the top when the first
// row is a group whose expansion just flipped; else nowhere.
std::optional<RuleListScrollTarget> target(const std::vector<RuleListRevealRow>& rows,
                                           const RuleListRevealState& from, const RuleListRevealState& to);
// The row holding `ruleID`: centred, or, inside an open group of n members,
// at the fraction i / (n - 1) of the row where member i stands.
std::optional<RuleListScrollTarget> jumpTarget(const std::string& ruleID, const std::vector<RuleListRevealRow>& rows,
                                               const std::set<std::string>& expanded);

}  // namespace RuleListReveal

}  // namespace vantorell::menu
