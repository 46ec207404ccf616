// A thread of its own that takes one step, waits a period (or a stop), and
// takes the next: the shape of the daemon's once-a-second looks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorell {

class PeriodicWorker {
 public:
  // Whether the first step is taken as the thread starts or one period later.
  enum class FirstStep { kAtOnce, kAfterPeriod };

  PeriodicWorker(std::chrono::milliseconds period, std::function<void()> step,
                 FirstStep first = FirstStep::kAtOnce);
  ~PeriodicWorker();
  PeriodicWorker(const PeriodicWorker&) = delete;
  PeriodicWorker& operator=(const PeriodicWorker&) = delete;

  // Starts the thread (again after a Stop); true when it runs, false when
  // it cannot be created.
  bool Start();
  // Ends the steps and waits for one under way (from a step itself it only
  // asks: the thread ends after that step). Idempotent.
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds period_;
  const std::function<void()> step_;
  const FirstStep first_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace vantorell
