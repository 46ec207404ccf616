// A save the daemon refused for one of its rules, in the user's words: which
// rule (found in the rules that were sent, as the daemon's check finds it)
// and what to do about it. The daemon's own text stays for the log.
#pragma once

#include <optional>
#include <string>

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

// None when `daemonText` is not a refusal of a rule this app knows how to say.
std::optional<std::string> RuleRefusalSentence(const std::string& daemonText, const LocalPolicy& sent);

}  // namespace vantorell::menu
