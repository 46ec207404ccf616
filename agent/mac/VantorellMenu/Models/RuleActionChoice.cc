/*
 * Converts between a rule's stored pair of action and event flag and the single three-way choice,
 * and gives each choice its text and tone. Turning a choice into a pair and back yields the same
 * choice, but a deny pair with noEvent true comes back from resolved with it false.
 */
#include "VantorellMenu/Models/RuleActionChoice.h"

namespace vantorell::menu {

RuleActionChoice RuleActionChoices::from(RuleAction action, bool noEvent) {
  if (action == RuleAction::deny) return RuleActionChoice::deny;
  return noEvent ? RuleActionChoice::allow : RuleActionChoice::log;
}

std::optional<RuleActionChoice> RuleActionChoices::fromRaw(std::string_view raw) {
  for (RuleActionChoice c : allCases) {
    // Matching against displayLabel keeps one spelling for both directions; "Allow" or an empty
    // text gives none.
    if (displayLabel(c) == raw) return c;
  }
  return std::nullopt;
}

std::pair<RuleAction, bool> RuleActionChoices::resolved(RuleActionChoice c) {
  switch (c) {
    case RuleActionChoice::allow: return {RuleAction::allow, true};
    case RuleActionChoice::log: return {RuleAction::allow, false};
    case RuleActionChoice::deny: break;
  }
  return {RuleAction::deny, false};
}

std::string_view RuleActionChoices::displayLabel(RuleActionChoice c) {
  switch (c) {
    case RuleActionChoice::allow: return "allow";
    case RuleActionChoice::log: return "log";
    case RuleActionChoice::deny: break;
  }
  return "deny";
}

RuleActionChoices::SemanticKind RuleActionChoices::semanticKind(RuleActionChoice c) {
  switch (c) {
    case RuleActionChoice::allow: return SemanticKind::positive;
    case RuleActionChoice::log: return SemanticKind::caution;
    case RuleActionChoice::deny: break;
  }
  return SemanticKind::negative;
}

std::optional<RuleActionChoice> RuleActionChoices::aggregate(const std::vector<RuleActionChoice>& choices) {
  // Must come before front(), which is undefined on an empty vector.
  if (choices.empty()) return std::nullopt;
  for (RuleActionChoice c : choices) {
    if (c != choices.front()) return std::nullopt;
  }
  return choices.front();
}

}  // namespace vantorell::menu
