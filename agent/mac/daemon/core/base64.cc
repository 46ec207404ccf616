/*
 * Decodes base64 in one pass, gathering six bits per character and emitting a byte whenever eight
 * are ready. Padding is only counted on the way and is checked against the last group's length at
 * the end.
 */
#include "daemon/core/base64.h"

#include <array>
#include <cstdint>

namespace base64 {

namespace {

const std::array<int8_t, 256>& DecodeTable() {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    // Zero is the value of "A", so bytes outside the alphabet need a different mark.
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

}  // namespace

bool Decode(const std::string& input, std::string& output) {
  // Input and output must be different strings, or this would erase the input.
  output.clear();
  output.reserve(input.size() / 4 * 3 + 3);
  const auto& table = DecodeTable();
  uint32_t bits = 0;
  int nbits = 0;
  size_t data_in_group = 0;  // data bytes of the group being read (0..3)
  size_t padding = 0;
  for (unsigned char c : input) {
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    int8_t v = table[c];
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    nbits += 6;
    data_in_group = (data_in_group + 1) % 4;
    if (nbits >= 8) {
      // For "TWE=", "W" brings the count to 12, emits "M" and leaves 4; "E" makes it 10, emits "a"
      // and leaves 2 bits that are never emitted.
      nbits -= 8;
      output.push_back(static_cast<char>((bits >> nbits) & 0xff));
    }
  }
  switch (data_in_group) {
    case 0: return padding == 0;
    case 2: return padding == 2;
    case 3: return padding == 1;
    // One leftover character carries six bits, too few for a byte.
    default: return false;
  }
}

}  // namespace base64
