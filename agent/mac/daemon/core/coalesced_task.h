// Runs a task on its own thread whenever it has been asked for, folding the
// requests that arrive in the meantime into one run: at most one run per
// `spacing`, runs never overlap, and a request made while a run is under
// way gets a run of its own after it, so the last run always starts after
// the last request. A request costs one atomic exchange, plus a wake-up when
// none was pending; it never waits for the task.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantorell {

class CoalescedTask {
 public:
  CoalescedTask(std::function<void()> task, std::chrono::milliseconds spacing)
      : task_(std::move(task)), spacing_(spacing) {}
  ~CoalescedTask() { Stop(); }
  CoalescedTask(const CoalescedTask&) = delete;
  CoalescedTask& operator=(const CoalescedTask&) = delete;

  // False when the thread cannot be created: until a Start succeeds,
  // requests run the task on the requesting thread, one at a time.
  bool Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || stop_) return thread_.joinable();
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    state_.store(kThreaded, std::memory_order_release);
    return true;
  }

  void Request() {
    const int state = state_.load(std::memory_order_acquire);
    if (state == kStopped) return;
    if (state == kInline) {
      std::lock_guard<std::mutex> lock(inline_mutex_);
      task_();
      return;
    }
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;  // already asked for
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_one();
  }

  // Ends the thread; a request still pending is not run.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      state_.store(kStopped, std::memory_order_release);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  uint64_t runs() const { return runs_.load(std::memory_order_acquire); }

 private:
  enum : int { kInline = 0, kThreaded = 1, kStopped = 2 };

  void Run() {
    auto last_run = std::chrono::steady_clock::now() - spacing_;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || pending_.load(std::memory_order_acquire); });
      if (stop_) break;
      // Let more changes gather until the spacing since the last run is up.
      if (cv_.wait_until(lock, last_run + spacing_, [this] { return stop_; })) break;
      lock.unlock();
      // Cleared before the run: a request from here on is seen by a later run.
      pending_.store(false, std::memory_order_seq_cst);
      task_();
      runs_.fetch_add(1, std::memory_order_acq_rel);
      last_run = std::chrono::steady_clock::now();
      lock.lock();
    }
  }

  std::function<void()> task_;
  const std::chrono::milliseconds spacing_;
  std::mutex mutex_;
  std::mutex inline_mutex_;
  std::condition_variable cv_;
  std::atomic<bool> pending_{false};
  std::atomic<int> state_{kInline};
  std::atomic<uint64_t> runs_{0};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vantorell
