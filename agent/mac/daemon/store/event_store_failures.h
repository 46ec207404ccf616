// Events the store could not keep (a full disk, a damaged file), counted
// across restarts until they are recorded as lost: a small kept file beside
// the database ("event_store_failures.json": {"count":N,"since":"<ISO-8601
// UTC of the first loss counted>"}, fs::KeptFile), made at start while
// there is space and written as the count grows, always at the same size,
// so that on a full disk it is rewritten in place. Once a store that keeps
// its events takes the record that says how many were lost (RecordTaken),
// the count starts again at 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "shared/fs/kept_file.h"

namespace vantorell {

class EventStoreFailures {
 public:
  // Every text is blank-padded to this size, so each fits where the last
  // one was.
  static constexpr size_t kFileBytes = 96;

  // "<folder of db_path>/event_store_failures.json".
  static std::string PathForDatabase(const std::string& db_path);

  explicit EventStoreFailures(std::string path);

  // Reads what an earlier run left, and makes the file when there is none.
  // A file that does not read is set aside (never written over) and said at
  // warning level: its count is not known. So is a missing file beside a
  // store that was there before (`store_existed`).
  void Load(bool store_existed = false);
  // False when the count earlier runs kept is not known (see Load).
  bool earlier_known() const { return earlier_known_.load(std::memory_order_relaxed); }
  // `n` more events not stored; the first since the count was last 0 sets
  // `since`. Written at once; a write that fails is tried again with the
  // next.
  void Add(uint64_t n, int64_t now_seconds);

  uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  // ISO-8601 UTC of the first loss counted; empty with a count of 0.
  std::string since() const;
  // The record of `count` losses is stored: those are taken off the count
  // (losses counted since stay).
  void RecordTaken(uint64_t count);

 private:
  void WriteLocked();

  fs::KeptFile file_;
  mutable std::mutex mutex_;
  std::atomic<uint64_t> count_{0};
  std::string since_;
  bool written_ = true;  // the file says what count_ and since_ say
  bool write_failing_ = false;
  std::atomic<bool> earlier_known_{true};
};

}  // namespace vantorell
