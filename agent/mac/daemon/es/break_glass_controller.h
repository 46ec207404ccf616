// Break glass: a time-limited pause of enforcement with a justification.
//
// The controller keeps the pause in memory (a daemon restart starts with it
// off) and runs its own expiry timer thread. A pause ends at its wall-clock
// expiry: the steady clock the timer waits on stands still while the machine
// sleeps, so the timer also looks at the wall clock now and then and whenever
// RecheckExpiry asks (on each wake). Every activation, disable and expiry
// bumps a generation, so a timer armed for an older pause fires harmlessly.
// The expiry callback runs on the timer thread after the controller's mutex
// was released, so it may call IsActive and Snapshot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantorell {

struct BreakGlassSnapshot {
  bool enabled = false;
  int64_t enabled_at_unix = 0;
  int64_t expires_at_unix = 0;
  std::string justification;
};

// Compact JSON: enabled, enabled_at_unix, expires_at_unix, justification.
std::string SerializeBreakGlassSnapshot(const BreakGlassSnapshot& snapshot);

struct BreakGlassClock {
  // Wall-clock seconds since 1970 (null: the system clock).
  std::function<int64_t()> wall_seconds;
  // How long one second of time to live lasts on the steady clock (tests
  // shorten it).
  std::chrono::steady_clock::duration second = std::chrono::seconds(1);
};

class BreakGlassController {
 public:
  using ExpiryCallback = std::function<void(const BreakGlassSnapshot&)>;

  explicit BreakGlassController(BreakGlassClock clock = {});
  ~BreakGlassController();
  BreakGlassController(const BreakGlassController&) = delete;
  BreakGlassController& operator=(const BreakGlassController&) = delete;

  BreakGlassSnapshot Activate(const std::string& justification, int ttl_seconds);
  // The pause an activation now would start, without starting it, so its
  // audit record can be stored before anything is paused.
  BreakGlassSnapshot Plan(const std::string& justification, int ttl_seconds) const;
  // Starts a planned pause with its planned times (replacing any running
  // one); its time to live counts from now.
  BreakGlassSnapshot Activate(const BreakGlassSnapshot& planned);
  BreakGlassSnapshot Disable();
  // Disables, returning the pause as it was in the same step (`enabled`
  // false when none ran), so an expiry at the same moment cannot end it
  // twice.
  BreakGlassSnapshot End();
  bool IsActive() const;
  BreakGlassSnapshot Snapshot() const;
  void SetExpiryCallback(ExpiryCallback callback);

  void ArmExpiryTimer(uint64_t generation, int seconds);
  void OnTimerFire(uint64_t generation);
  // Has the timer compare the wall clock with the running pause's expiry now
  // and end it (through the expiry callback) when that time has passed. The
  // daemon calls it on each wake from sleep. Does not wait for the timer.
  void RecheckExpiry();

  // Stops and joins the timer thread; no expiry runs afterwards. The daemon
  // calls it before its enforcement backend goes away. Idempotent.
  void Shutdown();

 private:
  void TimerLoop();
  int64_t WallNow() const;
  void ArmExpiryTimerUntil(uint64_t generation, int seconds, int64_t expires_at_unix);

  mutable std::mutex mu_;
  bool enabled_ = false;
  int64_t enabled_at_unix_ = 0;
  int64_t expires_at_unix_ = 0;
  std::string justification_;
  uint64_t generation_ = 0;
  ExpiryCallback callback_;

  BreakGlassClock clock_;
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  bool timer_stop_ = false;
  bool timer_armed_ = false;
  uint64_t timer_generation_ = 0;
  std::chrono::steady_clock::time_point timer_deadline_;
  int64_t timer_expires_at_unix_ = 0;  // the armed pause's wall-clock expiry
  std::thread timer_thread_;
};

}  // namespace vantorell
