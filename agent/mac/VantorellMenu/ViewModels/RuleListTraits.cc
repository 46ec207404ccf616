/*
 * Builds the hover texts of file rules: a rule's line joins its choice label and its path, and a
 * group's text sets a count above those same lines.
 */
#include "VantorellMenu/ViewModels/RuleListTraits.h"

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu {

std::string RuleListTraits<FileRule>::ruleHelp(const FileRule& rule) {
  return GroupSwitchState::memberHoverLabel(true, UserRuleGroups::choiceOf(rule)) + "  " + rule.path;
}

std::string RuleListTraits<FileRule>::groupHelp(const std::vector<FileRule>& rules) {
  std::string out = std::to_string(rules.size()) + " RULES";
  for (const FileRule& r : rules) out += "\n" + ruleHelp(r);
  return out;
}

}  // namespace vantorell::menu
