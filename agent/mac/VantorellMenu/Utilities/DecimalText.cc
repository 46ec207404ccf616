/*
 * Parses a complete string as a long long, refusing empty, partial and overflowing input.
 */
#include "VantorellMenu/Utilities/DecimalText.h"

#include <charconv>

namespace vantorell::menu {

std::optional<long long> SignedDecimal(std::string_view s) {
  // from_chars takes a minus but no plus. The digit check stops "+-5" from passing as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  }
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace vantorell::menu
