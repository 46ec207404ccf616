// File names a rule cannot hold. A rule is UTF-8 text, but a Linux file
// name may hold any byte: a name that is not text reaches the application as
// raw bytes (a drop's URL) or with each stray byte read as "\uFFFD" (a file
// dialog, an event the daemon recorded). A rule made from the "\uFFFD" form
// names another file than the one chosen, so none is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu::NameNotText {

// Whether `text` holds "\uFFFD", the mark left where bytes that are not text
// were read: such a name can't be told from the file it was read from.
bool holdsReplaced(std::string_view text);

// The short form for a list row of a name that holds "\uFFFD".
inline constexpr std::string_view kReplacedTag = "bytes that aren\u2019t text (\u201C\uFFFD\u201D) can\u2019t be in a rule";

// Why no rule is made for the file or folder at `path` (as chosen or
// dropped): a name on it is not UTF-8, or holds "\uFFFD" (the mark stands
// for bytes read away, even where a file of that spelling is there). The sentence
// names the part, says why, and names the folder to deny instead. None when
// every name on the path is text.
std::optional<std::string> refusal(std::string_view path);

}  // namespace vantorell::menu::NameNotText
