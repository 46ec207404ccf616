// Lock-free statistics of the Endpoint Security handler: the latency ring,
// per-type sequence-gap accounting, the named counters and the writer-lock
// statistics of the ACLs and the tracker.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/base/enforcement_backend.h"

namespace vantorell::mac {

// Writer-lock statistics: `writes` counts timed exclusive acquisitions,
// `contended` those that waited 100 ms or longer, `max_wait_ns` the longest.
using WriterLockStats = AclWriterStats;

inline constexpr uint64_t kSlowWriterWaitNs = 100'000'000;

void RecordWriterWait(WriterLockStats& stats, uint64_t wait_ns);
// {"count":N,"slow_count":N,"max_wait_ms":N}
std::string WriterStatsJSON(const WriterLockStats& stats);

uint64_t SteadyNowNs();

class LatencyHistogram {
 public:
  static constexpr size_t kSlots = 4096;
  void Record(uint64_t elapsed_ns);
  std::string PercentilesJSON() const;
  // The last `n` recorded run times (at most the ring's size), oldest first.
  std::vector<uint64_t> Recent(size_t n) const;

 private:
  std::array<std::atomic<uint64_t>, kSlots> samples_{};
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> total_recorded_{0};
};

class EventSeqTable {
 public:
  static constexpr uint32_t kTypes = 157;
  // Counts the numbers skipped since the highest seen for the type (from 0,
  // where a client's numbering starts); returns how many this one skipped.
  uint64_t Observe(uint32_t type, uint64_t seq);
  uint64_t Gaps(uint32_t type) const { return type < kTypes ? gaps_[type].load() : 0; }
  // {"AUTH_OPEN":2,"7":1}: types with gaps, ascending.
  std::string GapsJSON() const;

 private:
  std::array<std::atomic<uint64_t>, kTypes> next_expected_{};
  std::array<std::atomic<uint64_t>, kTypes> gaps_{};
};

// The 27 named handler counters, in reporting order.
struct EsfCounters {
  enum Index : size_t {
    kNotifyForkSeen,
    kNotifyForkInherited,
    kNotifyForkInheritedViaSentinel,
    kNotifyForkInheritedViaGhost,
    kNotifyForkChildAlreadyTracked,
    kNotifyForkSentinelPathMismatch,
    kNotifyForkParentUntracked,
    kAuthFallbackInherited,
    kAuthFallbackInheritedViaSentinel,
    kAuthFallbackInheritedViaGhost,
    kAuthMissParentPathMismatch,
    kAuthMissParentUntracked,
    kAuthMissNoParentToken,
    kExecCleanupRowsRemoved,
    kBugNotifyForkChildNull,
    kMmapDenied,
    kMmapAllowedSharedWrite,
    kMmapSkippedPrivateOrReadonly,
    kMmapSkippedPseudoDevice,
    kExchangedataDenied,
    kExchangedataAllowed,
    kAuthLinkSeen,
    kAuthCloneSeen,
    kAuthLinkDenied,
    kAuthCloneDenied,
    kAuthCreateSeen,
    kAuthCreateDenied,
    kCount,
  };
  static const char* Name(size_t index);
  std::array<std::atomic<uint64_t>, kCount> values{};
  uint64_t Get(Index i) const { return values[i].load(); }
  // The counters as JSON members followed by "ghost_cache_size".
  std::string JSON(uint64_t ghost_cache_size) const;
};

// Adds one to `total` and, for a deny (1), one to `denied`.
void BumpAuthOpCounters(std::atomic<uint64_t>& total, std::atomic<uint64_t>& denied, int decision);

}  // namespace vantorell::mac
