/*
 * Works out how grouped rule rows look and where the list scrolls, from values passed in and with
 * no state kept. Rows and members ahead of a test hit are dimmed, while those after it are not.
 * For scrolling, target compares two states and hands a newly highlighted rule to jumpTarget.
 */
#include "VantorellMenu/Models/RuleGroupExpansion.h"

#include <algorithm>

namespace vantorell::menu {

GroupRowHitState GroupRowHitState::make(size_t rowIndex, std::optional<size_t> hitRowIndex,
                                        const std::vector<std::string>& memberIDs,
                                        const std::optional<std::string>& hitRuleId) {
  GroupRowHitState s;
  // Sized before the early return, so there is one entry per member even without a hit.
  s.memberDimmed.assign(memberIDs.size(), false);
  if (!hitRowIndex) return s;
  s.headerDimmed = rowIndex < *hitRowIndex;
  if (rowIndex == *hitRowIndex && hitRuleId) {
    auto it = std::find(memberIDs.begin(), memberIDs.end(), *hitRuleId);
    if (it != memberIDs.end()) s.hitMemberIndex = static_cast<size_t>(it - memberIDs.begin());
  }
  for (size_t i = 0; i < memberIDs.size(); ++i) {
    // With the hit at member 2 of 4 in this row, members 0 and 1 are dimmed. A row before the hit
    // row dims them all.
    s.memberDimmed[i] = s.headerDimmed || (s.hitMemberIndex && i < *s.hitMemberIndex);
  }
  return s;
}

namespace RuleGroupExpansion {

std::set<std::string> toggled(std::set<std::string> expanded, const std::string& key) {
  // erase returns 0 when the key was not there, and only then is it inserted.
  if (!expanded.erase(key)) expanded.insert(key);
  return expanded;
}

}  // namespace RuleGroupExpansion

namespace RuleListReveal {

std::optional<RuleListScrollTarget> jumpTarget(const std::string& ruleID, const std::vector<RuleListRevealRow>& rows,
                                               const std::set<std::string>& expanded) {
  for (const RuleListRevealRow& row : rows) {
    auto it = std::find(row.ruleIDs.begin(), row.ruleIDs.end(), ruleID);
    if (it == row.ruleIDs.end()) continue;
    RuleListScrollTarget t{row.rowID, 0.5, 0.5};
    if (row.groupKey && expanded.contains(*row.groupKey)) {
      size_t n = row.ruleIDs.size();
      size_t i = static_cast<size_t>(it - row.ruleIDs.begin());
      // For member 1 of 5 this gives 1 / 4 = 0.25. A single member is handled apart, as n - 1
      // would be zero.
      t.anchorY = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    }
    return t;
  }
  return std::nullopt;
}

std::optional<RuleListScrollTarget> target(const std::vector<RuleListRevealRow>& rows,
                                           const RuleListRevealState& from, const RuleListRevealState& to) {
  // A new highlight wins over a flipped group, even if no row holds the rule and the result is
  // none. A cleared highlight falls through to the expansion check.
  if (to.highlightedRuleId && from.highlightedRuleId != to.highlightedRuleId) {
    return jumpTarget(*to.highlightedRuleId, rows, to.expanded);
  }
  if (!rows.empty() && rows.front().groupKey) {
    const std::string& key = *rows.front().groupKey;
    if (from.expanded.contains(key) != to.expanded.contains(key)) {
      return RuleListScrollTarget{rows.front().rowID, 0.5, 0.0};
    }
  }
  return std::nullopt;
}

}  // namespace RuleListReveal

}  // namespace vantorell::menu
