// The clock of the network-filter event intake: the steady time and a timer
// thread that runs scheduled functions in the order of their due times, so
// the intake's periodic backstop needs no thread of its own and tests can
// put a fake clock in its place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorell::netfilter {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Runs `task` once on the clock's thread, no earlier than `seconds` from
  // now (zero or negative: at once). No handle, no cancellation.
  virtual void schedule(int64_t seconds, std::function<void()> task) = 0;
};

class SystemClock final : public IClock {
 public:
  SystemClock();   // starts the timer thread (throws when it cannot)
  ~SystemClock() override;  // stops and joins; pending tasks are dropped unrun
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void schedule(int64_t seconds, std::function<void()> task) override;

  struct Entry {
    int64_t due_ns = 0;
    std::function<void()> task;
  };

 private:
  void Loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> heap_;  // earliest due time at the front
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vantorell::netfilter
