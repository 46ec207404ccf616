/*
 * Builds the hover texts: ruleHelp joins a rule's upper-cased action label, its app and its
 * argument pattern, and groupHelp sets a count above one such line for each member, in the order
 * given.
 */
#include "VantorellMenu/Models/ProcessRuleTexts.h"

#include <cctype>

#include "VantorellMenu/Models/RuleActionChoice.h"

namespace vantorell::menu::ProcessRuleTexts {

std::string ruleHelp(const ProcessRule& rule) {
  std::string text;
  // The labels are ASCII ("allow", "log", "deny").
  for (char c : RuleActionChoices::displayLabel(RuleActionChoices::from(rule.action, rule.noEvent))) {
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  text += "  " + rule.app;
  // An empty pattern counts as unset, leaving no trailing spaces.
  if (rule.argvPattern && !rule.argvPattern->empty()) text += "  " + *rule.argvPattern;
  return text;
}

std::string groupHelp(const std::vector<ProcessRule>& members) {
  std::string text = std::to_string(members.size()) + " RULES";
  for (const ProcessRule& r : members) text += "\n" + ruleHelp(r);
  return text;
}

}  // namespace vantorell::menu::ProcessRuleTexts
