#include "VantorellMenu/Models/LiteralRuleText.h"

#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::LiteralRuleText {
namespace {

// How a character is named in a sentence: quoted, or in words where quotes
// would show nothing readable.
std::string Named(const std::string& c) {
  if (c == " ") return "a space";
  if (c.size() == 1 && (static_cast<unsigned char>(c[0]) < 0x20 || c[0] == 0x7f)) return "a control character";
  return "\u201C" + c + "\u201D";
}

}  // namespace

std::optional<char> wildcardIn(std::string_view text) {
  const size_t at = text.find_first_of("*?");
  if (at == std::string_view::npos) return std::nullopt;
  return text[at];
}

std::optional<std::string> unnameableIn(std::string_view text, RuleKind kind) {
  if (kind == RuleKind::file) {
    const size_t at = text.find_first_of("[]{}");
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(1, text[at]);
  }
  for (const std::string& c : GraphemeClusters(text)) {
    if (c != "*" && c != "?" && !PolicyValidation::isAllowedAppChar(c)) return c;
  }
  return std::nullopt;
}

std::optional<std::string> refusal(std::string_view text, std::string_view subject, std::string_view what,
                                   RuleKind kind) {
  std::string out(subject);
  if (const std::optional<char> c = wildcardIn(text)) {
    out += " holds \u201C";
    out += *c;
    out += "\u201D, which a rule reads as a wildcard, so the rule would cover more than ";
  } else if (const std::optional<std::string> u = unnameableIn(text, kind)) {
    out += " holds " + Named(*u) + ", a character a rule cannot contain, not even as a plain character, so no rule "
           "can name ";
  } else {
    return std::nullopt;
  }
  out += what;
  out += ".";
  return out;
}

std::optional<std::string> tag(std::string_view text, RuleKind kind) {
  if (const std::optional<char> c = wildcardIn(text)) return std::string("\u201C") + *c + "\u201D reads as a wildcard";
  if (const std::optional<std::string> u = unnameableIn(text, kind)) return Named(*u) + " can\u2019t be in a rule";
  return std::nullopt;
}

}  // namespace vantorell::menu::LiteralRuleText
