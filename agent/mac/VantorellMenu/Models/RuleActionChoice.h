// The one choice the editor shows for a rule's action and event flag:
// allow (go ahead, no event), log (go ahead, recorded) or deny (refused,
// recorded).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu {

enum class RuleActionChoice { allow, log, deny };

struct RuleActionChoices {
  enum class SemanticKind { positive, caution, negative };

  static constexpr std::array<RuleActionChoice, 3> allCases{RuleActionChoice::allow, RuleActionChoice::log,
                                                            RuleActionChoice::deny};
  // Deny whatever the event flag; allow only with no event.
  static RuleActionChoice from(RuleAction action, bool noEvent);
  // Exactly "allow", "log" or "deny".
  static std::optional<RuleActionChoice> fromRaw(std::string_view raw);
  // (action, noEvent) the choice writes into a rule; deny writes noEvent false.
  static std::pair<RuleAction, bool> resolved(RuleActionChoice c);
  // The raw text, also the identity.
  static std::string_view displayLabel(RuleActionChoice c);
  static SemanticKind semanticKind(RuleActionChoice c);
  // The common choice, or none when empty or mixed.
  static std::optional<RuleActionChoice> aggregate(const std::vector<RuleActionChoice>& choices);
};

}  // namespace vantorell::menu
