#include "VantorellMenu/Models/LiteralRuleText.h"

#include <cstdio>

#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::LiteralRuleText {
namespace {

// The first code point of well-formed UTF-8 `c` (none when it is not).
std::optional<char32_t> FirstCodePoint(std::string_view c) {
  if (c.empty()) return std::nullopt;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(c[i]); };
  const unsigned char lead = b(0);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || c.size() < n) return std::nullopt;
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return cp;
}

// Characters that draw nothing, or only blank room: quoted, they would show
// as empty quotes.
bool DrawsNothing(char32_t cp) {
  return cp == 0xA0 || cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 ||
         cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

std::string CodeOf(char32_t cp) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  return code;
}

// How a character is named in a sentence: quoted, or in words where quotes
// would show nothing readable.
std::string Named(const std::string& c) {
  if (c == " ") return "a space";
  const std::optional<char32_t> cp = FirstCodePoint(c);
  if (cp && (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F))) return "a control character";
  if (cp && DrawsNothing(*cp)) return "an invisible character (" + CodeOf(*cp) + ")";
  // A mark that draws nothing may ride on a visible character (a tag or a
  // variation selector joins the one before it): the visible part quoted,
  // the mark by its code point.
  size_t at = 0;
  while (at < c.size()) {
    const std::optional<char32_t> next = FirstCodePoint(std::string_view(c).substr(at));
    if (!next) break;
    const size_t size = *next < 0x80 ? 1 : *next < 0x800 ? 2 : *next < 0x10000 ? 3 : 4;
    if (at > 0 && DrawsNothing(*next)) {
      return "\u201C" + c.substr(0, at) + "\u201D followed by an invisible character (" + CodeOf(*next) + ")";
    }
    at += size;
  }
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
