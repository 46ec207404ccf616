#include "VantorellMenu/Utilities/UnicodeText.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string UnicodeLowercase(std::string_view text) {
  std::string valid = json::SanitizeUtf8(text);
  std::string out;
  out.reserve(valid.size());
  locale_t loc = Utf8Locale();
  for (size_t i = 0; i < valid.size();) {
    uint8_t b = uint8_t(valid[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if (b < 0xE0) {
      cp = b & 0x1F, len = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0F, len = 3;
    } else {
      cp = b & 0x07, len = 4;
    }
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(valid[i + k]) & 0x3F);
    i += len;
    uint32_t lower;
    if (cp < 0x80) {
      lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    } else if (loc != static_cast<locale_t>(0)) {
      lower = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    } else {
      lower = cp;
    }
    AppendUtf8(out, lower);
  }
  return out;
}

}  // namespace vantorell::menu
