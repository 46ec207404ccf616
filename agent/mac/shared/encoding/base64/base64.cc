/*
 * Turns bytes into padded base64 text and back. Both directions rest on one alphabet string:
 * Encode indexes it with six-bit values, and Decode uses an inverse table built from it on first
 * use. Decode collects bits character by character and judges the padding once the input ends.
 */
#include "shared/encoding/base64/base64.h"

#include <array>
#include <cstdint>

namespace vantorell::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::array<int8_t, 256>& DecodeTable() {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

}  // namespace

std::string Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through uint8_t keeps bytes from 0x80 up from being sign-extended into the neighbouring
  // bits.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // The missing bytes count as zero bits: the single byte 0x4D gives the values 19 and 16, so
  // "TQ==".
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  if (rest == 2) {
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  } else {
    out += "==";
  }
  return out;
}

bool Decode(std::string_view input, std::string& output) {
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
    const int8_t v = table[c];
    if (v < 0) return false;
    // Bits already written out are never cleared; they shift off the top, and only the low nbits
    // are still pending.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    nbits += 6;
    data_in_group = (data_in_group + 1) % 4;
    if (nbits >= 8) {
      nbits -= 8;
      output.push_back(static_cast<char>((bits >> nbits) & 0xff));
    }
  }
  // For "TQ==" the two characters bring 12 bits: one byte is written, four bits are dropped, and
  // two "=" are required. One lone character carries too few bits for a byte, so it is invalid.
  // Empty input succeeds with empty output.
  switch (data_in_group) {
    case 0: return padding == 0;
    case 2: return padding == 2;
    case 3: return padding == 1;
    default: return false;
  }
}

}  // namespace vantorell::base64
