#include "daemon/es/break_glass_controller.h"

#include <algorithm>
#include <ctime>

#include "shared/json/json_text.h"

namespace vantorell {

std::string SerializeBreakGlassSnapshot(const BreakGlassSnapshot& s) {
  std::string out = "{\"enabled\":";
  out += s.enabled ? "true" : "false";
  out += ",\"enabled_at_unix\":" + std::to_string(s.enabled_at_unix);
  out += ",\"expires_at_unix\":" + std::to_string(s.expires_at_unix);
  out += ",\"justification\":";
  json::AppendQuoted(out, s.justification);
  out += '}';
  return out;
}

BreakGlassController::BreakGlassController(BreakGlassClock clock) : clock_(std::move(clock)) {
  timer_thread_ = std::thread([this] { TimerLoop(); });
}

BreakGlassController::~BreakGlassController() { Shutdown(); }

void BreakGlassController::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(timer_mu_);
    timer_stop_ = true;
  }
  timer_cv_.notify_all();
  if (timer_thread_.joinable() && timer_thread_.get_id() != std::this_thread::get_id()) timer_thread_.join();
}

int64_t BreakGlassController::WallNow() const {
  if (clock_.wall_seconds) return clock_.wall_seconds();
  return static_cast<int64_t>(::time(nullptr));
}

BreakGlassSnapshot BreakGlassController::Activate(const std::string& justification, int ttl_seconds) {
  return Activate(Plan(justification, ttl_seconds));
}

BreakGlassSnapshot BreakGlassController::Plan(const std::string& justification, int ttl_seconds) const {
  const int64_t now = WallNow();
  return BreakGlassSnapshot{true, now, now + ttl_seconds, justification};
}

BreakGlassSnapshot BreakGlassController::Activate(const BreakGlassSnapshot& planned) {
  BreakGlassSnapshot snap;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_ = true;
    enabled_at_unix_ = planned.enabled_at_unix;
    expires_at_unix_ = planned.expires_at_unix;
    justification_ = planned.justification;
    generation = ++generation_;
    snap = BreakGlassSnapshot{enabled_, enabled_at_unix_, expires_at_unix_, justification_};
  }
  ArmExpiryTimerUntil(generation, static_cast<int>(planned.expires_at_unix - planned.enabled_at_unix),
                      planned.expires_at_unix);
  return snap;
}

void BreakGlassController::ArmExpiryTimer(uint64_t generation, int seconds) {
  ArmExpiryTimerUntil(generation, seconds, WallNow() + seconds);
}

void BreakGlassController::RecheckExpiry() {
  // Taken and let go so the notice cannot fall between the timer's look at
  // the wall clock and its wait.
  { std::lock_guard<std::mutex> lock(timer_mu_); }
  timer_cv_.notify_all();
}

void BreakGlassController::ArmExpiryTimerUntil(uint64_t generation, int seconds, int64_t expires_at_unix) {
  {
    std::lock_guard<std::mutex> lock(timer_mu_);
    // Two activations race to arm the timer after leaving `mu_`: the older
    // one arriving last must not replace the newer pause's deadline, or that
    // pause would never expire.
    if (generation < timer_generation_) return;
    timer_armed_ = true;
    timer_generation_ = generation;
    timer_deadline_ = std::chrono::steady_clock::now() + clock_.second * seconds;
    timer_expires_at_unix_ = expires_at_unix;
  }
  timer_cv_.notify_all();
}

BreakGlassSnapshot BreakGlassController::End() {
  BreakGlassSnapshot before;
  {
    std::lock_guard<std::mutex> lock(mu_);
    before = BreakGlassSnapshot{enabled_, enabled_at_unix_, expires_at_unix_, justification_};
    enabled_ = false;
    enabled_at_unix_ = 0;
    expires_at_unix_ = 0;
    justification_.clear();
    ++generation_;
  }
  timer_cv_.notify_all();
  return before;
}

BreakGlassSnapshot BreakGlassController::Disable() {
  End();
  return BreakGlassSnapshot{};
}

bool BreakGlassController::IsActive() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

BreakGlassSnapshot BreakGlassController::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return BreakGlassSnapshot{enabled_, enabled_at_unix_, expires_at_unix_, justification_};
}

void BreakGlassController::SetExpiryCallback(ExpiryCallback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  callback_ = std::move(callback);
}

void BreakGlassController::OnTimerFire(uint64_t generation) {
  BreakGlassSnapshot before;
  ExpiryCallback callback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (generation != generation_ || !enabled_) return;
    before = BreakGlassSnapshot{enabled_, enabled_at_unix_, expires_at_unix_, justification_};
    enabled_ = false;
    enabled_at_unix_ = 0;
    expires_at_unix_ = 0;
    justification_.clear();
    ++generation_;
    callback = callback_;
  }
  if (callback) callback(before);
}

void BreakGlassController::TimerLoop() {
  // The steady deadline is never waited on for longer than this at a time:
  // each wait's end looks at the wall clock too, so a pause whose expiry went
  // by during a sleep ends soon after it even when no wake was announced.
  constexpr int kWallCheckSeconds = 30;
  std::unique_lock<std::mutex> lock(timer_mu_);
  for (;;) {
    if (timer_stop_) return;
    if (!timer_armed_) {
      timer_cv_.wait(lock);
      continue;
    }
    const uint64_t generation = timer_generation_;
    const auto deadline = timer_deadline_;
    const int64_t expires_at_unix = timer_expires_at_unix_;
    bool changed = false;
    // Due at the steady deadline (the time to live counted while awake) or
    // once the wall clock reaches the expiry, whichever comes first.
    for (;;) {
      if (timer_stop_ || std::chrono::steady_clock::now() >= deadline || WallNow() >= expires_at_unix) break;
      const auto next_look = std::chrono::steady_clock::now() + clock_.second * kWallCheckSeconds;
      timer_cv_.wait_until(lock, std::min(deadline, next_look));
      if (!timer_armed_ || timer_generation_ != generation || timer_deadline_ != deadline) {
        changed = true;
        break;
      }
    }
    if (timer_stop_) return;
    if (changed) continue;
    timer_armed_ = false;
    lock.unlock();
    OnTimerFire(generation);
    lock.lock();
  }
}

}  // namespace vantorell
