// A flow identifier: a 128-bit UUID with its text form.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::mac {

struct FlowUuid {
  std::array<uint8_t, 16> bytes{};

  // Accepts the 36-character 8-4-4-4-12 form, either letter case.
  static std::optional<FlowUuid> Parse(std::string_view text);
  // A fresh random (version 4) UUID.
  static FlowUuid Random();
  // The 36-character form with upper-case hexadecimal digits.
  std::string UpperText() const;

  friend bool operator==(const FlowUuid& a, const FlowUuid& b) { return a.bytes == b.bytes; }
};

struct FlowUuidHash {
  size_t operator()(const FlowUuid& u) const noexcept {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

}  // namespace vantorell::mac
