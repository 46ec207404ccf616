// The injectable sleep of the relay, the activation deadline and the first
// run. A sleep ends early when `cancel` is cancelled.
#pragma once

#include "VantorellMenu/CtlClient/CancellationToken.h"

namespace vantorell::menu {

class SleepClock {
 public:
  virtual ~SleepClock() = default;
  // `seconds` is finite and not negative.
  virtual void sleep(double seconds, const CancellationToken& cancel) = 0;
  // Seconds on a clock that never goes back.
  virtual double now() = 0;
};

class RealSleepClock final : public SleepClock {
 public:
  void sleep(double seconds, const CancellationToken& cancel) override;
  double now() override;
};

}  // namespace vantorell::menu
