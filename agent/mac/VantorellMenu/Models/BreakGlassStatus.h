// The break-glass state as the daemon reports it inside "status" objects of
// the break-glass replies. The break-glass view model and dialog build on it.
#pragma once

#include <cstdint>
#include <string>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

struct BreakGlassStatus {
  bool enabled = false;
  int64_t enabledAtUnix = 0;
  int64_t expiresAtUnix = 0;
  std::string justification;

  // Seconds left of a running pause, never negative; 0 when not enabled.
  // The difference saturates, so an expiry at either end of the 64-bit range
  // neither wraps nor traps.
  int64_t secondsRemaining() const;
  int64_t secondsRemaining(int64_t nowUnix) const;
  // Enabled and the expiry second has been reached.
  bool isExpired() const;
  bool isExpired(int64_t nowUnix) const;

  static BreakGlassStatus decode(const JsonNode& node);
  friend bool operator==(const BreakGlassStatus&, const BreakGlassStatus&) = default;
};

// a - b clamped to the int64 range.
int64_t SaturatingSubtract(int64_t a, int64_t b);
// a * b clamped to the int64 range.
int64_t SaturatingMultiply(int64_t a, int64_t b);

}  // namespace vantorell::menu
