/*
 * Runs scheduled functions one at a time on a single timer thread. schedule() pushes an entry onto
 * a heap under mu_ and wakes Loop, which sleeps until the front entry is due, takes it out and
 * runs it. The destructor sets stop_ under the same mutex and joins the thread, waiting for a task
 * already running.
 */
#include "daemon/store/netfilter_clock.h"

#include <algorithm>

namespace vantorell::netfilter {
namespace {

// The std heap calls put the greatest element first, so ordering by later due time brings the
// earliest to the front.
bool LaterDue(const SystemClock::Entry& a, const SystemClock::Entry& b) { return a.due_ns > b.due_ns; }

int64_t SteadyNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

SystemClock::SystemClock() { thread_ = std::thread([this] { Loop(); }); }

SystemClock::~SystemClock() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  heap_.clear();
}

void SystemClock::schedule(int64_t seconds, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    heap_.push_back({SteadyNs(now()) + seconds * 1000000000LL, std::move(task)});
    std::push_heap(heap_.begin(), heap_.end(), LaterDue);
  }
  cv_.notify_one();
}

void SystemClock::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stop_) return;
      while (heap_.empty()) {
        cv_.wait(lock);
        if (stop_) return;
      }
      const int64_t due = heap_.front().due_ns;
      while (!stop_ && !heap_.empty() && heap_.front().due_ns >= due && SteadyNs(now()) < due) {
        cv_.wait_for(lock, std::chrono::nanoseconds(due - SteadyNs(now())));
      }
      if (stop_) return;
      // An entry pushed with an earlier due time ends the wait above and fails this test; the next
      // round waits for that entry instead.
      if (!heap_.empty() && heap_.front().due_ns == due && SteadyNs(now()) >= due) {
        std::pop_heap(heap_.begin(), heap_.end(), LaterDue);
        task = std::move(heap_.back().task);
        heap_.pop_back();
      }
    }
    // Runs without mu_ held, so a task may call schedule() itself.
    if (task) task();
  }
}

}  // namespace vantorell::netfilter
