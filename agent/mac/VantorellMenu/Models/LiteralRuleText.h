// Whether a name taken from an event, a drop or a suggestion can stand in a
// rule as itself. The path grammar reads "*" and "?" as wildcards and has no
// escape, so a rule made from a name holding either would cover more than
// the one file or program it came from: such a name is never proposed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu::LiteralRuleText {

// The first character of `text` the grammar reads as a wildcard, if any.
std::optional<char> wildcardIn(std::string_view text);

// Why no rule is made from `text` ("the path", "the program's name", ...)
// when it holds a wildcard: "<subject> holds “*”, which a rule reads as a
// wildcard, so the rule would cover more than <what>."; none when literal.
std::optional<std::string> wildcardRefusal(std::string_view text, std::string_view subject, std::string_view what);

// The short form for a list row: "“*” reads as a wildcard"; none when literal.
std::optional<std::string> wildcardTag(std::string_view text);

}  // namespace vantorell::menu::LiteralRuleText
