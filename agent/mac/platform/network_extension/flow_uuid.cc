/*
 * Converts UUID text to 16 bytes and back, with generation and formatting left to the shared uuid
 * helpers.
 */
#include "platform/network_extension/flow_uuid.h"

#include "shared/uuid/uuid.h"

namespace vantorell::mac {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<FlowUuid> FlowUuid::Parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  FlowUuid out;
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Reading i + 1 stays in range because every run between dashes has an even length: pairs
    // never straddle a dash, and the last one sits at 34 and 35.
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

FlowUuid FlowUuid::Random() { return FlowUuid{uuid::FromThreadGenerator()}; }

std::string FlowUuid::UpperText() const { return uuid::Text(bytes, uuid::LetterCase::upper); }

}  // namespace vantorell::mac
