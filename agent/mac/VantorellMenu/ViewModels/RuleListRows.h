// What a file or process rule list draws, worked out without widgets: one
// entry per top-level row (single rule, vendor pack or user group) with its
// id, hover text, test-hit marks and highlight.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu {

template <class Rule>
struct RuleListRow {
  AggregatedRow<Rule> row;
  std::string rowID;
  bool isUserGroup = false;
  bool isExpanded = false;
  std::string toolTip;  // single rules and collapsed runs
  std::optional<std::string> shadowNote;  // a rule's own note, or a collapsed run's note
  bool isHit = false;
  bool isDimmed = false;
  bool isHighlighted = false;  // the rule, or a member of a collapsed run
};

// Made for FileRule and ProcessRule.
template <class Rule>
std::vector<RuleListRow<Rule>> RuleListRows(const std::vector<Rule>& rules, const std::set<std::string>& expanded,
                                            const RuleShadowMap& shadows, std::optional<size_t> hitIndex,
                                            const std::optional<std::string>& highlightedRuleId);

// The rule id of a single-rule row id; none for group rows and no selection.
std::optional<std::string> UserRuleIDOfRow(const std::optional<std::string>& rowID);

}  // namespace vantorell::menu
