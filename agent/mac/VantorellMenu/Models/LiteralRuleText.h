// Whether a name taken from an event, a drop or a suggestion can stand in a
// rule as itself. The path grammar reads "*" and "?" as wildcards and has no
// escape, so a rule made from a name holding either would cover more than
// the one file or program it came from: such a name is never proposed. Nor
// is one holding a character no rule may contain at all (a file rule never
// holds "[", "]", "{" or "}"; a program rule only letters, digits, ".", "_",
// "-" and "/"): those are not wildcards, but no rule can name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu::LiteralRuleText {

enum class RuleKind { file, program };

// The first character of `text` the grammar reads as a wildcard, if any.
std::optional<char> wildcardIn(std::string_view text);

// The first character (a whole grapheme) of `text` a rule of `kind` may not
// contain, wildcards aside; none when every one may stand in a rule.
std::optional<std::string> unnameableIn(std::string_view text, RuleKind kind);

// Why no rule of `kind` is made from `text` ("the path", "the program's
// path", ...): "<subject> holds “*”, which a rule reads as a wildcard, so the
// rule would cover more than <what>." or "<subject> holds “[”, a character a
// rule cannot contain, not even as a plain character, so no rule can name
// <what>."; none when `text` can stand in a rule as itself. A space, a
// control character and a character that draws nothing are named in words
// ("an invisible character (U+200B)"), not quoted; so is one that rides
// on a visible character ("“a” followed by an invisible character
// (U+E0041)").
std::optional<std::string> refusal(std::string_view text, std::string_view subject, std::string_view what,
                                   RuleKind kind);

// The short form for a list row: "“*” reads as a wildcard", "“[” can't be in
// a rule"; none when literal.
std::optional<std::string> tag(std::string_view text, RuleKind kind);

}  // namespace vantorell::menu::LiteralRuleText
