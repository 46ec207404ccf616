// Management-profile monitor and power notifier.
//
// Placeholders: the daemon creates, starts and stops them in their places;
// the bodies (profile polling, wake notifications) come later and replace
// monitors.cc without changing the calls.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "daemon/core/base/enforcement_event.h"

namespace vantorell {

class MDMMonitor {
 public:
  MDMMonitor(std::string profile_identifier, std::chrono::seconds poll_interval);
  ~MDMMonitor();
  bool Start(std::function<void(const EnforcementEvent&)> sink);
  void Stop();

 private:
  std::string profile_identifier_;
  std::chrono::seconds poll_interval_;
  bool started_ = false;
};

class PowerNotifier {
 public:
  explicit PowerNotifier(std::function<void()> on_wake);
  ~PowerNotifier();
  bool Start();
  void Stop();

 private:
  std::function<void()> on_wake_;
  bool started_ = false;
};

}  // namespace vantorell
