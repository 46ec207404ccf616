/*
 * Decodes the daemon's pause state and works out from the clock how much of it is left. The
 * overloads without a time read the system clock in whole seconds and pass it on, so the rules sit
 * in the versions that take the time.
 */
#include "VantorellMenu/Models/BreakGlassStatus.h"

#include <ctime>
#include <limits>

namespace vantorell::menu {

int64_t SaturatingSubtract(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Subtracting a negative number can only overflow upwards, subtracting a positive one only
  // downwards, so the sign of b picks the end.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingMultiply(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  // A product with a zero factor cannot overflow, so here both signs are real: unlike signs clamp
  // to the minimum, like signs to the maximum.
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

namespace {
int64_t NowUnix() { return static_cast<int64_t>(::time(nullptr)); }
}  // namespace

int64_t BreakGlassStatus::secondsRemaining() const { return secondsRemaining(NowUnix()); }

int64_t BreakGlassStatus::secondsRemaining(int64_t nowUnix) const {
  if (!enabled) return 0;
  int64_t left = SaturatingSubtract(expiresAtUnix, nowUnix);
  return left < 0 ? 0 : left;
}

bool BreakGlassStatus::isExpired() const { return isExpired(NowUnix()); }

bool BreakGlassStatus::isExpired(int64_t nowUnix) const {
  // With an expiry of 100, time 99 leaves 1 second and is not expired; time 100 leaves 0 and is.
  return enabled && SaturatingSubtract(expiresAtUnix, nowUnix) < 1;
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
