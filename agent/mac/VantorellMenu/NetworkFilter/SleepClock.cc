/*
 * Sleeps by waiting on a condition variable that cancellation signals, and reads time from the
 * steady clock.
 */
#include "VantorellMenu/NetworkFilter/SleepClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantorell::menu {

void RealSleepClock::sleep(double seconds, const CancellationToken& cancel) {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  // Registered before mu is locked, as the callback locks it; woken remembers a cancel that
  // precedes the wait.
  auto registration = cancel.onCancel([&] {
    std::lock_guard<std::mutex> lock(mu);
    woken = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return woken; });
}

double RealSleepClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace vantorell::menu
