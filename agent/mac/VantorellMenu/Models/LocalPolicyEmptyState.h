// What the file and process lists show when they have no rules: the rule
// table, their own "add your first rule" view, or — when the user may not
// author local rules — a card saying why the list stays empty here.
#pragma once

#include <string_view>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/Edition.h"

namespace vantorell::menu {

enum class RuleListBody { table, emptyList, emptyStateCard };

namespace LocalPolicyEmptyState {

RuleListBody bodyFor(bool hasRules, const ModeCapabilities& caps);
std::string_view title(Edition edition);
std::string_view text(Edition edition);
// The card's words: saved rules the daemon would not send outrank the edition.
std::string_view title(const ModeCapabilities& caps);
std::string_view text(const ModeCapabilities& caps);

inline constexpr std::string_view kUnreadableTitle = "Your saved rules can't be shown";
inline constexpr std::string_view kUnreadableText =
    "Orvane still applies them but can't read them back, so they can't be changed here. Replace them with the "
    "starter rules or a policy file from the banner above.";

}  // namespace LocalPolicyEmptyState

}  // namespace vantorell::menu
