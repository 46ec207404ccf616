// A wake source that wakes when the test says so.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/power/wake_source.h"

namespace vantorell::mac {

// Wakes on request (tests): Fire() delivers one wake to a running Run().
class InjectedWakeSource : public WakeSource {
 public:
  explicit InjectedWakeSource(bool can_open = true);
  ~InjectedWakeSource() override;
  bool Open(std::string* error) override;
  void Run(const std::function<void()>& on_wake) override;
  void Interrupt() override;
  void Fire();
  // True once Run is waiting for wakes.
  bool running() const { return running_.load(); }

 private:
  bool can_open_;
  int wake_fd_;
  int stop_fd_;
  std::atomic<bool> running_{false};
};

}  // namespace vantorell::mac
