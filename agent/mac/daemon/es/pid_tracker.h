// Process bookkeeping beside the evaluator's watch list: the tracker of
// processes governed by a file access-control rule, and the short-lived
// cache of exited parents.
#pragma once

#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daemon/es/esf_stats.h"

namespace vantorell::mac {

// pidversion 0 marks a sentinel: recorded before the version was read.
struct PidKey {
  uint32_t pid = 0;
  uint64_t pidversion = 0;
  bool operator==(const PidKey& o) const { return pid == o.pid && pidversion == o.pidversion; }
};

struct PidKeyHash {
  size_t operator()(const PidKey& k) const {
    const uint64_t p = k.pid;
    return static_cast<size_t>(p ^ (k.pidversion + 0x9E3779B97F4A7C15ull + (p << 6) + (p >> 2)));
  }
};

struct PidState {
  uint32_t rule_id = 0;
  std::string exe_path;
  uint8_t default_action = 1;  // 0 allow, 1 deny, 2 log
};

// "allow" 0, "log" 2, anything else 1.
uint8_t DefaultActionCode(const std::string& text);

using PidMap = std::unordered_map<PidKey, PidState, PidKeyHash>;

class PidTracker {
 public:
  PidTracker();

  void Insert(const PidKey& key, const PidState& state);
  bool InsertIfAbsent(const PidKey& key, const PidState& state);
  bool Lookup(const PidKey& key, PidState& out) const;
  // Promotes the pid's sentinel to `key` when its path equals `exe_path`.
  bool LookupOrPromote(const PidKey& key, const std::string& exe_path, PidState& out);
  void Remove(const PidKey& key);
  // Removes the key and, for a real version, the pid's sentinel too.
  void RemoveOnExit(const PidKey& key);
  std::vector<std::pair<PidKey, PidState>> RemoveAllForPid(uint32_t pid);
  std::vector<std::pair<PidKey, PidState>> PeekAllForPid(uint32_t pid) const;
  void Clear();
  size_t Size() const;
  // Takes over `map` (left empty) as the whole contents; timed.
  void ReplaceAll(PidMap& map);
  size_t GarbageCollect(const std::unordered_set<uint32_t>& live_pids);

  const WriterLockStats& WriterStats() const { return writer_stats_; }
  // Versions the index holds for a pid (tests check the index invariant).
  std::vector<uint64_t> IndexVersionsForTest(uint32_t pid) const;

 private:
  void IndexInsertLocked(const PidKey& key);
  void IndexEraseLocked(const PidKey& key);
  void EraseLocked(const PidKey& key);

  mutable std::shared_mutex mu_;
  PidMap entries_;
  std::unordered_map<uint32_t, std::unordered_set<uint64_t>> index_;
  WriterLockStats writer_stats_;
};

class ParentExecGhostCache {
 public:
  struct Entry {
    PidState state;
    std::chrono::steady_clock::time_point inserted_at;
  };

  // Lifetime from VANTORELL_GHOST_CACHE_TTL_SECS (1..86400 s, clamped
  // above), 30 s otherwise.
  ParentExecGhostCache();
  static int64_t TtlMsFromEnv(const char* value);

  void Insert(const PidKey& key, const PidState& state);
  bool Lookup(const PidKey& key, PidState& out) const;
  size_t SweepExpired();
  void OnExit(uint32_t pid);
  size_t Size() const;
  int64_t ttl_ms() const { return ttl_ms_; }
  // Tests: moves an entry's insertion time back.
  void AgeForTest(const PidKey& key, std::chrono::milliseconds by);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<PidKey, Entry, PidKeyHash> entries_;
  int64_t ttl_ms_ = 30000;
};

}  // namespace vantorell::mac
