// Where the power notifier learns that the machine woke from sleep.
//
// Stands in for registering for the system's power notifications. Sleep is
// never delayed: no source takes an inhibitor or holds an acknowledgement.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vantorell::mac {

class WakeSource {
 public:
  virtual ~WakeSource() = default;
  // Connects; false with a reason when wakes cannot be watched here.
  virtual bool Open(std::string* error) = 0;
  // Delivers each wake to `on_wake` on the calling thread until Interrupt()
  // (an Interrupt() that came first makes Run return at once).
  virtual void Run(const std::function<void()>& on_wake) = 0;
  // Thread-safe; ends Run now or, if it has not started, as soon as it does.
  virtual void Interrupt() = 0;
};

// systemd-logind's PrepareForSleep(false) signal over the system bus.
std::unique_ptr<WakeSource> MakeLogindWakeSource();

}  // namespace vantorell::mac
