// The ordering of dotted version texts used wherever updates and extension
// upgrades are decided. It never fails: whatever it can't read counts as 0.
// Build metadata ("+…") never counts; a pre-release ("-…") only makes a
// version older than the same numbers without one, and two pre-releases of the
// same numbers are equal. Not interchangeable with the announcement rule's
// version comparison, which treats suffixes and empty pieces differently.
#pragma once

#include <string_view>

namespace vantorell::menu {

// -1: left is older, 0: same, 1: left is newer.
int semverCompare(std::string_view left, std::string_view right);

}  // namespace vantorell::menu
