// Timing rules of the sync loop.
#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

// Seed of the loop's jitter generator: hash(uid) XOR steady-clock ns, folded.
uint32_t JitterSeed(const std::string& device_uid);
// Delay before the next sync (ms): 0 after an aborted sync (-4); jittered
// 1000..h after a failure or a policy that failed to apply; 0..2000 while
// long polling with a streak of at most 1; else h (h = max(heartbeat,1)*1000).
long long NextSyncDelayMs(int last_result, bool long_poll, bool parse_error, int heartbeat_seconds,
                          int policy_streak, uint32_t random);
// heartbeat clamped to 10..50 seconds.
int LongPollWaitSeconds(int heartbeat_seconds);
int SyncHttpTimeoutSeconds(int wait_seconds);

}  // namespace vantorell
