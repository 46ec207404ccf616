// The threads that serve the control socket's connections. A thread is
// started only when no started one is free, never more than the limit, and
// then stays to serve the next connections, so a connection costs a
// hand-over, not a thread start. The listener admits at most as many
// connections as there are threads (the connection quota), so a job handed
// over while every thread is busy waits only for one finishing its
// connection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
  // Runs every job already handed over, then joins the threads.
  void Shutdown();

  size_t threads() const;
  size_t max_threads() const { return max_threads_; }

 private:
  void Work();

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantorell
