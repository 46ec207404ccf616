/*
 * Lower-cases UTF-8 one code point at a time: decode, map through a UTF-8 character locale, encode
 * again. The locale handle is shared by every call and kept until the process ends.
 */
#include "VantorellMenu/Utilities/UnicodeText.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "shared/json/utf8.h"

namespace vantorell::menu {
namespace {

locale_t Utf8Locale() {
  // Set up once, on the first call. If neither name loads, the null handle is kept too, and from
  // then on only A to Z change.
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
    // U+20AC, for example, splits into 2, 02 and 2C and is written as E2 82 AC.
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
  std::string out;
  // Only a first guess: a bad byte grows from one byte to the three of U+FFFD.
  out.reserve(text.size());
  locale_t loc = Utf8Locale();
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = json::DecodeUtf8(text, i, &cp);
    if (len == 0) {
      cp = 0xFFFD;  // each byte that starts no valid sequence, as SanitizeUtf8 does
      len = 1;
    }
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
