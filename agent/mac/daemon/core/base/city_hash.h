// CityHash64 (version 1.0.3, unseeded): a stable 64-bit hash of a byte
// string. Rule ids are hashed with it, and the value must agree between the
// daemon and anything that parses events, so it is written out here rather
// than taken from the standard library (whose string hash differs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorell {

uint64_t CityHash64(const char* data, size_t len);
inline uint64_t CityHash64(std::string_view text) { return CityHash64(text.data(), text.size()); }

// The 31-bit rule hash carried in events: the low 31 bits of CityHash64.
inline int32_t RuleIdHash31(std::string_view id) { return static_cast<int32_t>(CityHash64(id) & 0x7fffffffu); }

}  // namespace vantorell
