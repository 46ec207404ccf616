// What the file rule list draws, worked out without widgets: its header
// buttons, and one entry per top-level row (single rule or run) with its id,
// hover text, test-hit marks and highlight.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu {

struct FileRuleListRow {
  AggregatedRow<FileRule> row;
  std::string rowID;
  bool isUserGroup = false;
  bool isExpanded = false;
  std::string toolTip;  // single rules and collapsed runs
  std::optional<std::string> shadowNote;  // a rule's own note, or a collapsed run's note
  bool isHit = false;
  bool isDimmed = false;
  bool isHighlighted = false;  // the rule, or a member of a collapsed run
};

struct FileRuleListModel {
  enum class Button { smartOptimize, viewJson, viewMergedJson, addAllowAtTop, newGroup, addRule };
  struct Offered {
    bool smartOptimize = false, viewJson = false, viewMergedJson = false, addAllowAtTop = false, newGroup = false,
         addRule = false;
  };

  // Hidden, never disabled: without the edit right only the JSON buttons.
  static std::vector<Button> headerButtons(const Offered& offered, bool canEdit, bool hasRules);
  static std::string buttonTitle(Button b);

  // "DENY  /path".
  static std::string fileRuleHelpText(const FileRule& rule);
  // "N RULES" and then one line per rule.
  static std::string fileGroupHelpText(const std::vector<FileRule>& rules);
  // The rule id of a single-rule row id; none for group rows and no selection.
  static std::optional<std::string> userRuleID(const std::optional<std::string>& rowID);

  static std::vector<FileRuleListRow> rows(const std::vector<FileRule>& rules, const std::set<std::string>& expanded,
                                           const RuleShadowMap& shadows, std::optional<size_t> hitIndex,
                                           const std::optional<std::string>& highlightedRuleId);
};

}  // namespace vantorell::menu
