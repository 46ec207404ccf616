// The waits between syncs of orvaned's test builds: the main loop's chosen
// wait cut by a divisor (ORVANED_TEST_SYNC_DELAY_DIVISOR, else the build's
// own) and, when ORVANED_TEST_LOOP_DELAY_MS is set, capped at that many
// milliseconds. Empty when neither cuts anything: the shipped cadence.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace testsupport {

inline std::function<long long(long long)> SyncDelayFromEnvironment(long long default_divisor) {
  const char* divisor_text = std::getenv("ORVANED_TEST_SYNC_DELAY_DIVISOR");
  const long long by = divisor_text ? std::max(1LL, std::atoll(divisor_text)) : default_divisor;
  const char* cap_text = std::getenv("ORVANED_TEST_LOOP_DELAY_MS");
  const long long cap = cap_text ? std::atoll(cap_text) : -1;
  if (by <= 1 && cap < 0) return {};
  return [by, cap](long long ms) { return cap >= 0 ? std::min(ms / by, cap) : ms / by; };
}

}  // namespace testsupport
