/*
 * Provides a serial work queue on its own thread and a repeating timer that posts its handler to
 * such a queue. The timer's thread only keeps time; the handler runs on the queue's thread, in
 * turn with other blocks. Timer state is shared with the posted block, which can therefore outlive
 * the timer. The queue itself is held by reference and must outlive it.
 */
#include "platform/network_extension/dispatch.h"

namespace vantorell::mac {

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { Loop(); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DispatchQueue::Async(std::function<void()> block) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
}

void DispatchQueue::Sync(const std::function<void()>& block) {
  // Waiting here from the queue's own thread would deadlock, as that thread would have to run the
  // block.
  if (IsCurrent()) {
    block();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  Async([&] {
    block();
    std::lock_guard<std::mutex> lock(done_mu);
    done = true;
    // Notified under the lock, so the waiter cannot return and destroy these locals while they are
    // still in use.
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
}

void DispatchQueue::Loop() {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !blocks_.empty(); });
      // Empty here implies stopping, so blocks queued before the destructor still run.
      if (blocks_.empty()) return;
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    // Run with mu_ released, so a block may itself call Async.
    if (block) block();
  }
}

DispatchQueue& MainQueue() {
  static DispatchQueue* queue = new DispatchQueue("main");
  return *queue;
}

DispatchTimer::DispatchTimer(DispatchQueue& queue, std::chrono::nanoseconds first_delay,
                             std::chrono::nanoseconds period, std::function<void()> handler)
    : queue_(queue), shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  const auto first = std::chrono::steady_clock::now() + first_delay;
  thread_ = std::thread([this, first, period] { Loop(first, period); });
}

DispatchTimer::~DispatchTimer() { Cancel(); }

void DispatchTimer::Cancel() {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->cancelled = true;
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
  // Wait for a handler that is running right now, unless it is our caller.
  if (!queue_.IsCurrent()) std::lock_guard<std::mutex> wait_for_tick(shared_->run_mu);
}

void DispatchTimer::Loop(std::chrono::steady_clock::time_point next, std::chrono::nanoseconds period) {
  std::shared_ptr<Shared> shared = shared_;
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    shared->cv.wait_until(lock, next, [&] { return shared->cancelled; });
    if (shared->cancelled) return;
    if (std::chrono::steady_clock::now() < next) continue;
    if (!shared->pending) {
      shared->pending = true;
      queue_.Async([shared] {
        std::lock_guard<std::mutex> run(shared->run_mu);
        {
          std::lock_guard<std::mutex> l(shared->mu);
          shared->pending = false;
          // Drops a tick that was queued before Cancel but had not yet started.
          if (shared->cancelled) return;
        }
        shared->handler();
      });
    }
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // Missed ticks are skipped, not made up: with a period of 10, a tick due at 100 but handled at
    // 125 is next due at 135, not 110.
    if (next < now) next = now + period;
  }
}

}  // namespace vantorell::mac
