#include "VantorellMenu/Models/BreakGlassStatus.h"

#include <ctime>

namespace vantorell::menu {

int64_t BreakGlassStatus::secondsRemaining() const {
  return secondsRemaining(static_cast<int64_t>(::time(nullptr)));
}

int64_t BreakGlassStatus::secondsRemaining(int64_t nowUnix) const {
  if (!enabled) return 0;
  int64_t left = expiresAtUnix - nowUnix;
  return left < 0 ? 0 : left;
}

BreakGlassStatus BreakGlassStatus::decode(const JsonNode& n) {
  n.requireObject();
  BreakGlassStatus s;
  s.enabled = n.req<bool>("enabled");
  s.enabledAtUnix = n.req<int64_t>("enabled_at_unix");
  s.expiresAtUnix = n.req<int64_t>("expires_at_unix");
  s.justification = n.req<std::string>("justification");
  return s;
}

}  // namespace vantorell::menu
