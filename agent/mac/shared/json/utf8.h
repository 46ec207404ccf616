// One UTF-8 decoder for every deliverable: the JSON writer, host-name checks,
// wire-string checks and case folding all read code points the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorell::json {

// Decodes the sequence starting at s[i]. Returns its length in bytes (1 to 4)
// and stores its code point in `*code_point` when given, or returns 0 when the
// sequence is malformed: a stray continuation or invalid lead byte, a
// truncated sequence, an overlong form, a surrogate or a value past U+10FFFF.
inline size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* code_point = nullptr) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    if (code_point) *code_point = b0;
    return 1;
  }
  size_t len;
  uint32_t min;
  uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = b0 & 0x07; }
  else return 0;
  if (len > s.size() - i) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (code_point) *code_point = cp;
  return len;
}

}  // namespace vantorell::json
