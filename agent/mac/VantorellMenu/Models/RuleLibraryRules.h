// The rules of a rule-library reset preview: one whole rule list of one kind,
// which staging puts in place of the draft's list of that kind.
#pragma once

#include <variant>
#include <vector>

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

using RuleLibraryRules = std::variant<std::vector<ProcessRule>, std::vector<FileRule>, std::vector<NetworkRule>>;

}  // namespace vantorell::menu
