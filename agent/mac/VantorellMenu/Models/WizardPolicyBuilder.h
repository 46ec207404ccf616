// Turns the daemon's starter policy, the saved local policy and the wizard's
// choices into the new local policy, and checks it: the per-list cap, the
// editor's rule validation, and whether a picked location can become a rule.
// Pure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/WizardChoices.h"

namespace vantorell::menu::WizardPolicyBuilder {

inline constexpr int kListCap = 100;
inline constexpr const char* kProjectFoldersLabel = "Project folders";

using IdSource = std::function<std::string()>;

// With a starter: its rules (sensitive group with the user's on/off first,
// then the added denies, then the other starter file rules), the saved
// policy's version and agents, and one allow rule per project folder at the
// end in one new user group. Without a starter: the denies before the saved
// policy's file rules. Fresh ids never repeat an id of the base.
LocalPolicy build(const std::optional<LocalPolicy>& starter, const LocalPolicy& current, const WizardChoices& choices,
                  const IdSource& newId = &LocalPolicy::newUserRuleId);

// "Too many file rules: 104 (at most 100)." per list above the cap, in the
// order process, file, network rules, AI tools. Empty when all fit.
std::vector<std::string> capErrors(const LocalPolicy& policy);

// The first rule that fails the editor's validation, as a sentence.
std::optional<std::string> firstInvalidRule(const LocalPolicy& policy);

// Why a picked location can't become a deny rule, or none.
std::optional<std::string> pickRefusal(const std::string& path, bool isFolder);

// Whether the saved policy holds other rules than the starter; the on/off of
// the sensitive protections and the order of the rules don't count.
bool differsFromStarter(const LocalPolicy& current, const LocalPolicy& starter);

// The cap minus the base policy's file rules (the starter's when given).
int fileRuleRoom(const std::optional<LocalPolicy>& starter, const LocalPolicy& current);

// The path a rule for a picked location carries: "<folder>/**" for a folder.
std::string rulePath(const std::string& path, bool isFolder);

// "The rule list is full (100 file rules)."
std::string ruleListFullText();

}  // namespace vantorell::menu::WizardPolicyBuilder
