#include "VantorellMenu/Models/LiteralRuleText.h"

namespace vantorell::menu::LiteralRuleText {

std::optional<char> wildcardIn(std::string_view text) {
  const size_t at = text.find_first_of("*?");
  if (at == std::string_view::npos) return std::nullopt;
  return text[at];
}

std::optional<std::string> wildcardRefusal(std::string_view text, std::string_view subject, std::string_view what) {
  const std::optional<char> c = wildcardIn(text);
  if (!c) return std::nullopt;
  std::string out(subject);
  out += " holds \u201C";
  out += *c;
  out += "\u201D, which a rule reads as a wildcard, so the rule would cover more than ";
  out += what;
  out += ".";
  return out;
}

std::optional<std::string> wildcardTag(std::string_view text) {
  const std::optional<char> c = wildcardIn(text);
  if (!c) return std::nullopt;
  return std::string("\u201C") + *c + "\u201D reads as a wildcard";
}

}  // namespace vantorell::menu::LiteralRuleText
