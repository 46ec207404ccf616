// The threads that serve the control socket's connections. A thread is
// started only when no started one is free, never more than the limit, and
// then stays to serve the next connections, so a connection costs a
// hand-over, not a thread start. The listener admits at most as many
// connections as there are threads (the connection quota), so a job handed
// over while every thread is busy waits only for one finishing its
// connection.
//
// A stop waits for the threads only up to a limit: a job stuck in a call
// that never returns must not keep the daemon from exiting. Threads still
// busy then are left to end on their own; what they use of the pool is
// shared with them, so the pool itself may go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorell {

class CtlWorkerPool {
 public:
  explicit CtlWorkerPool(size_t max_threads);
  ~CtlWorkerPool();
  CtlWorkerPool(const CtlWorkerPool&) = delete;
  CtlWorkerPool& operator=(const CtlWorkerPool&) = delete;

  // Hands `job` over. False (the job not taken) after Shutdown, or when no
  // thread can be started and none is running.
  bool Submit(std::function<void()> job);
  // Takes no more jobs, lets the threads run the jobs already handed over
  // and joins them, waiting at most `limit`. False when some were still busy
  // then: they are detached and end when their jobs return.
  bool Shutdown(std::chrono::milliseconds limit = kStopLimit);

  size_t threads() const;
  size_t max_threads() const { return max_threads_; }

  // How long the destructor waits for busy threads.
  static constexpr std::chrono::milliseconds kStopLimit{3000};

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;       // work or stop for the threads
    std::condition_variable ended;    // a thread has left Work
    std::deque<std::function<void()>> jobs;
    size_t idle = 0;
    size_t alive = 0;  // threads started and not yet out of Work
    bool stopping = false;
  };
  static void Work(const std::shared_ptr<State>& state);

  const size_t max_threads_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;  // guarded by state_->mutex
};

}  // namespace vantorell
