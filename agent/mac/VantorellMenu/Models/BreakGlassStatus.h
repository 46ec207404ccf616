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
  int64_t secondsRemaining() const;
  int64_t secondsRemaining(int64_t nowUnix) const;

  static BreakGlassStatus decode(const JsonNode& node);
  friend bool operator==(const BreakGlassStatus&, const BreakGlassStatus&) = default;
};

}  // namespace vantorell::menu
