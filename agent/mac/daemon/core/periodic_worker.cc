/*
 * Runs a step repeatedly on its own thread; Stop passes its request to Run through stop_, guarded
 * by mutex_, and wake_.
 */
#include "daemon/core/periodic_worker.h"

#include <system_error>
#include <utility>

namespace vantorell {

PeriodicWorker::PeriodicWorker(std::chrono::milliseconds period, std::function<void()> step, FirstStep first)
    : period_(period), step_(std::move(step)), first_(first) {}

PeriodicWorker::~PeriodicWorker() { Stop(); }

bool PeriodicWorker::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return true;
  stop_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PeriodicWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex released, since Run must retake it to see stop_.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (first_ == FirstStep::kAfterPeriod && wake_.wait_for(lock, period_, [this] { return stop_; })) return;
  while (!stop_) {
    // Unlocked so a step may itself call Stop, which takes this mutex.
    lock.unlock();
    step_();
    lock.lock();
    // Counted from the step's end: a 300 ms step with a 1 s period starts about every 1.3 s.
    wake_.wait_for(lock, period_, [this] { return stop_; });
  }
}

}  // namespace vantorell
