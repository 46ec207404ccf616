#pragma once

#include <string>
#include <string_view>

namespace vantorell::menu {

// Simple (one-to-one) Unicode lower-casing of UTF-8 text; invalid sequences
// are replaced by U+FFFD first.
std::string UnicodeLowercase(std::string_view text);

}  // namespace vantorell::menu
