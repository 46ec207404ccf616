#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::menu {

// Simple (one-to-one) Unicode lower-casing of UTF-8 text; invalid sequences
// are replaced by U+FFFD first.
std::string UnicodeLowercase(std::string_view text);

// The rest is Qt Core's Unicode (no hand-written tables); invalid UTF-8 is
// read as U+FFFD.

// Extended grapheme clusters ("characters" as a person counts them), each as
// UTF-8, in order.
std::vector<std::string> GraphemeClusters(std::string_view text);
size_t GraphemeCount(std::string_view text);
// The first `count` grapheme clusters (all of them when there are fewer).
std::string GraphemePrefix(std::string_view text, size_t count);
// Full lower-case mapping: one character may become several ("İ" → "i̇").
std::string FullLowercase(std::string_view text);
// Without Unicode white space and line breaks at both ends.
std::string TrimmedWhitespace(std::string_view text);
// Without blanks at both ends: tabs and the space separators (U+0020, U+00A0,
// U+3000 …). Line breaks stay, so a pasted multi-line rule text stays visibly
// wrong instead of quietly joined. Rule texts (paths, apps, values, ports) use
// this; group names use TrimmedWhitespace.
std::string TrimmedBlanks(std::string_view text);
// Equal after full case folding.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vantorell::menu
