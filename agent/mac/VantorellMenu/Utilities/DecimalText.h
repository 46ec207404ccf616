// Whole numbers typed or stored as text (ports, CIDR prefixes): strict, so a
// stray character is an error rather than a silently shortened number.
#pragma once

#include <optional>
#include <string_view>

namespace vantorell::menu {

// A base-10 integer with an optional leading sign and nothing else; no value
// when the text is not one or does not fit.
std::optional<long long> SignedDecimal(std::string_view text);

}  // namespace vantorell::menu
