// Timing rules of the sync loop. Every value is 64-bit and clamped, so no
// server-supplied number can make the loop spin or sleep for ever.
#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

// The longest heartbeat the loop honours (one day), whatever it is given.
inline constexpr int kMaxHeartbeatSeconds = 86400;

// Seed of the loop's jitter generator: hash(uid) XOR steady-clock ns, folded.
uint32_t JitterSeed(const std::string& device_uid);
// Delay before the next sync (ms): 0 after an aborted sync (-4); jittered
// 1000..h after a failure or a policy that failed to apply; 0..2000 while
// long polling with a streak of at most 1; else h, where
// h = clamp(heartbeat, 1, kMaxHeartbeatSeconds) * 1000.
long long NextSyncDelayMs(int last_result, bool long_poll, bool parse_error, int heartbeat_seconds,
                          int policy_streak, uint32_t random);
// heartbeat clamped to 10..50 seconds.
int LongPollWaitSeconds(int heartbeat_seconds);
// Total HTTP time-out of a sync: wait + 20 s for a long poll, else 30 s.
long SyncHttpTimeoutSeconds(int wait_seconds);

}  // namespace vantorell
