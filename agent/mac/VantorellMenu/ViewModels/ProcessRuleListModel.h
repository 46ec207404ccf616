// What the process rule list draws, worked out without widgets: one entry per
// top-level row (single rule, vendor pack or user group) with its id, hover
// text, test-hit marks and highlight. The header buttons are the file list's
// without "View merged JSON".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu {

struct ProcessRuleListRow {
  AggregatedRow<ProcessRule> row;
  std::string rowID;
  bool isUserGroup = false;
  bool isExpanded = false;
  std::string toolTip;  // single rules and collapsed runs
  std::optional<std::string> shadowNote;  // a rule's own note, or a collapsed run's note
  bool isHit = false;
  bool isDimmed = false;
  bool isHighlighted = false;  // the rule, or a member of a collapsed run
};

struct ProcessRuleListModel {
  static std::vector<ProcessRuleListRow> rows(const std::vector<ProcessRule>& rules,
                                              const std::set<std::string>& expanded, const RuleShadowMap& shadows,
                                              std::optional<size_t> hitIndex,
                                              const std::optional<std::string>& highlightedRuleId);
};

}  // namespace vantorell::menu
