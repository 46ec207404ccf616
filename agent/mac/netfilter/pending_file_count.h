// How many event files wait for the daemon, without listing the folder on
// every event. The count is the last listing plus the files written since
// plus the events queued for writing; the daemon only ever removes files,
// so between listings the count can run high but never low, and the cap it
// guards is never overrun. A fresh listing brings it back down.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::netfilter {

// A finished event file: ends in ".json" and is not a ".tmp." file.
bool IsPendingEventFileName(std::string_view name);

// Pending files in `dir`; none when the folder cannot be listed.
std::optional<int64_t> CountPendingEventFiles(const std::string& dir);

class PendingFileCount {
 public:
  // A listing's result; none (the listing failed) means the count is unknown
  // and no cap applies until a listing succeeds. Queued events stay counted.
  void Reset(std::optional<int64_t> listed) {
    on_disk_.store(listed.value_or(0), std::memory_order_relaxed);
    known_.store(listed.has_value(), std::memory_order_release);
  }
  bool known() const { return known_.load(std::memory_order_acquire); }
  int64_t value() const {
    return on_disk_.load(std::memory_order_relaxed) + queued_.load(std::memory_order_relaxed);
  }

  void Queued() { queued_.fetch_add(1, std::memory_order_relaxed); }
  // A queued event that will never be written (refused by a full queue, or
  // its write failed).
  void Unqueued() { queued_.fetch_sub(1, std::memory_order_relaxed); }
  // A queued event's file is in place: on disk first, so the sum never dips.
  void Written() {
    on_disk_.fetch_add(1, std::memory_order_relaxed);
    queued_.fetch_sub(1, std::memory_order_relaxed);
  }
  // A file written without passing the queue (the drop counter).
  void WrittenDirectly() { on_disk_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> on_disk_{0};
  std::atomic<int64_t> queued_{0};
  std::atomic<bool> known_{false};
};

}  // namespace vantorell::netfilter
