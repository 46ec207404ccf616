// What the file and process lists show when they have no rules: the rule
// table, their own "add your first rule" view, or — when the user may not
// author local rules, or the saved rules are not read or can't be read — a
// card saying why the list stays empty here.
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
// The card's words: saved rules not read yet, or that the daemon would not
// send, outrank the edition.
std::string_view title(const ModeCapabilities& caps);
std::string_view text(const ModeCapabilities& caps);

inline constexpr std::string_view kUnreadableTitle = "Your saved rules can't be shown";
inline constexpr std::string_view kUnreadableText =
    "Orvane can't read them back, so they can't be changed here. The notice above says what Orvane enforces in "
    "their place.";
inline constexpr std::string_view kUnreadableTestLine = "your saved rules can't be read \u00B7 nothing to test";
inline constexpr std::string_view kNotReadTitle = "Your saved rules haven't been read yet";
inline constexpr std::string_view kNotReadText =
    "Orvane reads them as soon as its service answers. Until then they can't be shown, tested or changed here.";
inline constexpr std::string_view kNotReadTestLine = "your saved rules haven't been read yet \u00B7 nothing to test";

}  // namespace LocalPolicyEmptyState

}  // namespace vantorell::menu
