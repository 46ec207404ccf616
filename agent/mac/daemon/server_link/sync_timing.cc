/*
 * Turns the last sync's result, the heartbeat and a random number into delays and time-outs for
 * the sync loop, all by plain arithmetic without stored state; the seed alone reads a clock.
 */
#include "daemon/server_link/sync_timing.h"

#include <chrono>
#include <functional>

namespace vantorell {

uint32_t JitterSeed(const std::string& device_uid) {
  uint64_t h = static_cast<uint64_t>(std::hash<std::string>{}(device_uid));
  uint64_t ns = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  uint64_t x = h ^ ns;
  // Folding the upper half into the lower lets all 64 bits influence the seed; a bare cast would
  // drop the upper ones.
  return static_cast<uint32_t>(x ^ (x >> 32));
}

long long NextSyncDelayMs(int last_result, bool long_poll, bool parse_error, int heartbeat_seconds,
                          int policy_streak, uint32_t random) {
  if (last_result == -4) return 0;
  int seconds = heartbeat_seconds < 1 ? 1 : (heartbeat_seconds > kMaxHeartbeatSeconds ? kMaxHeartbeatSeconds : heartbeat_seconds);
  long long h = static_cast<long long>(seconds) * 1000;
  if (last_result != 0 || parse_error) {
    long long span = h - 999;  // h >= 1000, so span >= 1
    // With a heartbeat of 30, h is 30000 and span 29001, giving 1000 to 30000 ms.
    return 1000 + static_cast<long long>(random) % span;
  }
  if (policy_streak <= 1 && long_poll) return static_cast<long long>(random % 2001u);
  return h;
}

int LongPollWaitSeconds(int heartbeat_seconds) {
  if (heartbeat_seconds < 10) return 10;
  if (heartbeat_seconds > 50) return 50;
  return heartbeat_seconds;
}

long SyncHttpTimeoutSeconds(int wait_seconds) { return wait_seconds <= 0 ? 30L : static_cast<long>(wait_seconds) + 20L; }

}  // namespace vantorell
