// User-perceived characters (extended grapheme clusters), Unicode trimming
// and the full lower-case mapping, all from Qt Core's Unicode services: the
// limits the user reads ("at most 64 characters") count what they see, not
// bytes or code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::menu {

size_t GraphemeCount(std::string_view utf8);
// The first `count` grapheme clusters (all of them when there are fewer).
std::string GraphemePrefix(std::string_view utf8, size_t count);
// Each grapheme cluster as its own text, in order.
std::vector<std::string> SplitGraphemes(std::string_view utf8);
// Without Unicode white space (line breaks included) at either end.
std::string TrimUnicodeSpace(std::string_view utf8);
// The full lower-case mapping (one character may become several).
std::string FullLowercase(std::string_view utf8);

}  // namespace vantorell::menu
