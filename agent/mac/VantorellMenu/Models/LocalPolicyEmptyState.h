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

}  // namespace LocalPolicyEmptyState

}  // namespace vantorell::menu
