// IPv4 prefixes of compiled destinations, parsed strictly (canonical dotted
// quads only) once at intake.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorell::netfilter {

// The dotted-quad parser: exactly four decimal numbers 0..255 without
// leading zeros, nothing else.
std::optional<uint32_t> ParseIPv4(std::string_view text);

// The mask with the top `prefix_len` bits set (0 for 0, all for 32).
constexpr uint32_t PrefixMask(uint8_t prefix_len) {
  return prefix_len == 0 ? 0u : (prefix_len >= 32 ? 0xFFFFFFFFu : ~0u << (32 - prefix_len));
}

struct CidrV4 {
  uint32_t network = 0;
  uint8_t prefix_len = 0;

  // "a.b.c.d/len"; host bits are cleared.
  static std::optional<CidrV4> Parse(std::string_view text);
  bool Contains(std::string_view address) const;

  friend bool operator==(const CidrV4&, const CidrV4&) = default;
};

}  // namespace vantorell::netfilter
