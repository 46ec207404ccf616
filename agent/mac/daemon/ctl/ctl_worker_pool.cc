/*
 * Runs submitted jobs on threads started on demand, up to a fixed limit. Submit queues a job, Work
 * takes it in arrival order, and Shutdown ends both by setting the stop flag. One mutex guards the
 * queue, the counters and the thread list, and is released while a job runs.
 */
#include "daemon/ctl/ctl_worker_pool.h"

#include <system_error>

namespace vantorell {

CtlWorkerPool::CtlWorkerPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

CtlWorkerPool::~CtlWorkerPool() { Shutdown(); }

bool CtlWorkerPool::Submit(std::function<void()> job) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.stopping) return false;
  // Idle threads are compared with queued jobs, since a woken thread counts as idle until it
  // retakes the mutex. With one idle and one job still queued, 1 <= 1 starts a second thread.
  if (s.idle <= s.jobs.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([state = state_] { Work(state); });
      ++s.alive;
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;
    }
  }
  s.jobs.push_back(std::move(job));
  s.cv.notify_one();
  return true;
}

bool CtlWorkerPool::Shutdown(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::vector<std::thread> threads;
  bool all_ended = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    // Stopped before: its threads are joined or left to end on their own.
    if (s.stopping && threads_.empty()) return s.alive == 0;
    s.stopping = true;
    s.cv.notify_all();
    all_ended = s.ended.wait_for(lock, limit, [&s] { return s.alive == 0; });
    // Joined outside the lock, because an ending thread needs the mutex; the emptied list marks
    // the pool as stopped for a later call.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) {
    if (!t.joinable()) continue;
    if (all_ended) {
      t.join();
    } else {
      t.detach();  // holds its own reference to the state
    }
  }
  return all_ended;
}

size_t CtlWorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return threads_.size();
}

void CtlWorkerPool::Work(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    while (s.jobs.empty() && !s.stopping) {
      ++s.idle;
      s.cv.wait(lock);
      --s.idle;
    }
    if (s.jobs.empty()) break;  // stopping, nothing left
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the thread waits again
    lock.lock();
  }
  --s.alive;
  s.ended.notify_all();
}

}  // namespace vantorell
