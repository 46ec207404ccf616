// Bounded first-in-first-out queue between event producers and the single
// writer thread. A push never blocks and never evicts: a full or stopped
// queue refuses the record and counts a drop.
//
// Producers take no lock: each claims a slot of a ring with one
// compare-and-swap and copies the record into it, reusing the strings the
// slot already owns, so a warm queue allocates and frees nothing on the
// producer's thread. The consumer swaps each record out for one of its
// spare records (whose buffers the slot then reuses) and releases the slots;
// batches come back through `Recycle`, so once warm neither side allocates
// or frees per record. Without a spare the consumer copies the record out
// and the slot keeps its own buffers, so the slots stay warm even after
// `ReleaseSpares` gave the spares back after a burst. `Trim` may drop a
// slot's oversized buffers, on the consumer's thread.
// The consumer sleeps only when it finds the queue empty, and only a push
// that finds it asleep (the queue going from empty to non-empty) wakes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Keeps every slot's buffers.
struct KeepQueueSlot {
  template <typename T>
  void operator()(T&) const {}
};

template <typename T, typename Trim = KeepQueueSlot>
class EventQueue {
 public:
  explicit EventQueue(size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), mask_(RingSize(capacity_) - 1), cells_(new Cell[mask_ + 1]) {
    for (size_t i = 0; i <= mask_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  bool Push(const T& item) {
    producers_.fetch_add(1, std::memory_order_seq_cst);
    const bool pushed = !stopped_.load(std::memory_order_seq_cst) && Claim(item);
    if (pushed) {
      // Pairs with the consumer's fence before its last look: either it sees
      // this record or this push sees it asleep.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (sleeping_.load(std::memory_order_relaxed) && sleeping_.exchange(false, std::memory_order_acq_rel)) {
        { std::lock_guard<std::mutex> lock(wake_mutex_); }
        wake_cv_.notify_one();
      }
    } else {
      drops_.fetch_add(1, std::memory_order_relaxed);
    }
    producers_.fetch_sub(1, std::memory_order_release);
    return pushed;
  }

  // Moves up to `max` items to the end of `batch`, waiting up to `wait` for
  // the first. Returns the number moved (0 on time-out or when stopped and
  // empty). Single consumer.
  size_t PopBatch(std::vector<T>& batch, size_t max, std::chrono::milliseconds wait) {
    if (max == 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const size_t n = TakeReady(batch, max)) return n;
      if (stopped_.load(std::memory_order_seq_cst)) {
        // A push that passed the stop check before Stop is finishing: wait
        // for it so its record is drained, not lost.
        while (producers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        return TakeReady(batch, max);
      }
      if (wait.count() <= 0 || std::chrono::steady_clock::now() >= deadline) return 0;
      std::unique_lock<std::mutex> lock(wake_mutex_);
      sleeping_.store(true, std::memory_order_seq_cst);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (!HeadReady() && !stopped_.load(std::memory_order_seq_cst)) {
        wake_cv_.wait_until(lock, deadline, [this] {
          return !sleeping_.load(std::memory_order_acquire) || stopped_.load(std::memory_order_acquire);
        });
      }
      sleeping_.store(false, std::memory_order_relaxed);
    }
  }

  // Takes the records of a finished batch back as spares (their buffers go
  // to the slots they are next swapped into) and empties `batch`. Single
  // consumer; at most a ring's worth of spares is kept.
  void Recycle(std::vector<T>& batch) {
    for (T& item : batch) {
      if (spare_.size() > mask_) break;
      spare_.push_back(std::move(item));
    }
    batch.clear();
  }

  // Frees the spare records (a ring's worth after a burst); the slots keep
  // their buffers. Single consumer.
  void ReleaseSpares() { std::vector<T>().swap(spare_); }
  size_t spare_count() const { return spare_.size(); }

  // The writer finished a batch of `n` popped items (written, published,
  // swept): wakes every Flush waiter.
  void FinishBatch(size_t n) {
    {
      std::lock_guard<std::mutex> lock(drained_mutex_);
      in_flight_ = in_flight_ > n ? in_flight_ - n : 0;
    }
    drained_cv_.notify_all();
  }

  // Blocks until empty with nothing in flight, or until `keep_waiting`
  // turns false (checked on every wake-up).
  template <typename Pred>
  void WaitDrained(Pred keep_waiting) {
    std::unique_lock<std::mutex> lock(drained_mutex_);
    while (!(size() == 0 && in_flight_ == 0) && !stopped() && keep_waiting()) {
      drained_cv_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  void Stop() {
    stopped_.store(true, std::memory_order_seq_cst);
    { std::lock_guard<std::mutex> lock(wake_mutex_); }
    wake_cv_.notify_all();
    { std::lock_guard<std::mutex> lock(drained_mutex_); }
    drained_cv_.notify_all();
  }

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Claimed slots not yet taken by the consumer (records being copied in
  // included).
  size_t size() const {
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t tail = tail_.load(std::memory_order_acquire);
    return tail > head ? tail - head : 0;
  }
  size_t capacity() const { return capacity_; }
  uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

 private:
  struct Cell {
    std::atomic<size_t> seq{0};
    T value{};
  };

  // A power of two of at least two slots (a one-slot ring cannot tell a
  // full slot from a free one).
  static size_t RingSize(size_t capacity) {
    size_t n = 2;
    while (n < capacity) n <<= 1;
    return n;
  }

  bool Claim(const T& item) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      const size_t head = head_.load(std::memory_order_acquire);
      if (pos >= head && pos - head >= capacity_) return false;
      Cell& cell = cells_[pos & mask_];
      const size_t seq = cell.seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = item;
          cell.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // the consumer has not released this slot yet: full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  bool HeadReady() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    return cells_[head & mask_].seq.load(std::memory_order_acquire) == head + 1;
  }

  size_t TakeReady(std::vector<T>& batch, size_t max) {
    const size_t head = head_.load(std::memory_order_relaxed);
    size_t n = 0;
    while (n < max && cells_[(head + n) & mask_].seq.load(std::memory_order_acquire) == head + n + 1) {
      T& value = cells_[(head + n) & mask_].value;
      if (spare_.empty()) {
        batch.push_back(value);
      } else {
        batch.push_back(std::move(spare_.back()));
        spare_.pop_back();
        using std::swap;
        swap(batch.back(), value);
      }
      ++n;
    }
    if (n == 0) return 0;
    {
      // Counted in flight before the slots are released, so a Flush never
      // sees the queue empty with these records neither queued nor in flight.
      std::lock_guard<std::mutex> lock(drained_mutex_);
      in_flight_ += n;
    }
    for (size_t i = 0; i < n; ++i) {
      Cell& cell = cells_[(head + i) & mask_];
      trim_(cell.value);
      cell.seq.store(head + i + mask_ + 1, std::memory_order_release);
    }
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  const size_t capacity_;
  const size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  Trim trim_;
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<uint32_t> producers_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> sleeping_{false};
  std::atomic<uint64_t> drops_{0};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::mutex drained_mutex_;
  std::condition_variable drained_cv_;
  size_t in_flight_ = 0;
  std::vector<T> spare_;  // consumer only
};
