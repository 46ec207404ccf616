// What the process rule list says about its rules: the hover texts of a rule
// and of a pack or group, and the empty list's panel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/PolicyRules.h"

namespace vantorell::menu::ProcessRuleTexts {

inline constexpr std::string_view kEmptyApp = "(empty app \u2014 click to edit)";
inline constexpr std::string_view kEmptyTitle = "No process rules yet";
inline constexpr std::string_view kEmptyText =
    "Every process is allowed by default. Add a rule to scope or block an executable.";
inline constexpr std::string_view kEmptyButton = "Add your first rule";

// "DENY  curl", and "  <argv pattern>" after it when one is set.
std::string ruleHelp(const ProcessRule& rule);
// "N RULES", then one ruleHelp line per member.
std::string groupHelp(const std::vector<ProcessRule>& members);

}  // namespace vantorell::menu::ProcessRuleTexts
