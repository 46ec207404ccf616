// Bounded first-in-first-out queue between event producers and the single
// writer thread. A push never blocks and never evicts: a full or stopped
// queue refuses the record and counts a drop.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

template <typename T>
class EventQueue {
 public:
  explicit EventQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  bool Push(const T& item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_ || items_.size() >= capacity_) {
        drops_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      items_.push_back(item);
    }
    items_cv_.notify_one();
    return true;
  }

  // Moves up to `max` items to the end of `batch`, waiting up to `wait` for
  // the first. Returns the number moved (0 on time-out or when stopped and
  // empty).
  size_t PopBatch(std::vector<T>& batch, size_t max, std::chrono::milliseconds wait) {
    if (max == 0) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (items_.empty()) {
      if (stopped_) return 0;
      if (items_cv_.wait_until(lock, deadline) == std::cv_status::timeout && items_.empty()) return 0;
    }
    const size_t n = std::min(max, items_.size());
    for (size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    if (items_.empty()) items_.shrink_to_fit();
    in_flight_ += static_cast<int32_t>(n);
    return n;
  }

  // The writer finished a batch of `n` popped items (written, published,
  // swept): wakes every Flush waiter.
  void FinishBatch(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (in_flight_ < 0) in_flight_ = 0;
      in_flight_ = std::max<int32_t>(0, in_flight_ - static_cast<int32_t>(n));
    }
    drained_cv_.notify_all();
  }

  // Blocks until empty with nothing in flight, or until `keep_waiting`
  // turns false (checked on every wake-up).
  template <typename Pred>
  void WaitDrained(Pred keep_waiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!(items_.empty() && in_flight_ == 0) && !stopped_ && keep_waiting()) {
      drained_cv_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    items_cv_.notify_all();
    drained_cv_.notify_all();
  }

  bool stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }
  uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable items_cv_;
  std::condition_variable drained_cv_;
  std::deque<T> items_;
  const size_t capacity_;
  bool stopped_ = false;
  int32_t in_flight_ = 0;
  std::atomic<uint64_t> drops_{0};
};
