// Serial work queues and repeating timers, standing in for dispatch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantorell::mac {

// One thread running submitted blocks one at a time, in submission order.
class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  ~DispatchQueue();  // runs the blocks already queued, then joins
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void Async(std::function<void()> block);
  // Runs `block` on the queue and waits for it; runs it inline when called
  // from the queue itself.
  void Sync(const std::function<void()>& block);
  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void Loop();
  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> blocks_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's main queue (created on first use, never destroyed).
DispatchQueue& MainQueue();

// A repeating timer whose handler runs on a queue: first after `first_delay`,
// then every `period`, with no leeway. Ticks never overlap: while one is
// queued or running no further one is queued. Cancel (also the destructor)
// stops it and, unless called from the queue itself, waits for a running
// handler to end.
class DispatchTimer {
 public:
  DispatchTimer(DispatchQueue& queue, std::chrono::nanoseconds first_delay,
                std::chrono::nanoseconds period, std::function<void()> handler);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  void Cancel();

 private:
  struct Shared {
    std::mutex run_mu;  // held while the handler runs
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    bool pending = false;
    std::function<void()> handler;
  };
  void Loop(std::chrono::steady_clock::time_point first, std::chrono::nanoseconds period);
  DispatchQueue& queue_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vantorell::mac
