#include "daemon/es/lost_events_resync.h"

#include <cinttypes>

#include "daemon/core/base/logger.h"

namespace vantorell::mac {

void LostEventsResync::Start() {
  if (thread_.joinable()) return;
  stopping_.store(false);
  asked_.store(lost_pending_.load() > 0);  // what a stop left asked for
  thread_ = std::thread([this] { Run(); });
}

void LostEventsResync::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_.store(true);
  }
  cv_.notify_all();
  asked_.store(true, std::memory_order_release);
  asked_.notify_one();
  thread_.join();
}

void LostEventsResync::Run() {
  auto last = std::chrono::steady_clock::now() - kMinInterval;
  for (;;) {
    asked_.wait(false, std::memory_order_acquire);
    {
      // However many gaps came meanwhile, one read answers them all. The ask
      // is taken under the lock a stop sets its flag under, so a stop that
      // comes now is seen at the next wait and never taken for this ask.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_until(lock, last + kMinInterval, [&] { return stopping_.load(); });
      if (stopping_.load()) return;
      asked_.store(false, std::memory_order_release);
    }
    const uint64_t lost = lost_pending_.exchange(0, std::memory_order_relaxed);
    const auto began = std::chrono::steady_clock::now();
    last = began;
    const std::optional<uint32_t> added = resync_ ? resync_() : std::nullopt;
    if (!added) {
      // Not yet (the start's reseed is under way): asked again a while later.
      lost_pending_.fetch_add(lost, std::memory_order_relaxed);
      asked_.store(true, std::memory_order_release);
      continue;
    }
    lost_.fetch_add(lost);
    resyncs_.fetch_add(1);
    added_.fetch_add(*added);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    log_printf("esf_manager: %" PRIu64 " fork, exec or exit messages lost; the process table was read again: %" PRIu32
               " processes the watched list missed went on it (%lld ms)",
               lost, *added, static_cast<long long>(ms.count()));
  }
}

std::string LostEventsResync::JSON() const {
  return "{\"resyncs\":" + std::to_string(resyncs_.load()) + ",\"lost_messages\":" + std::to_string(lost_.load()) +
         ",\"added\":" + std::to_string(added_.load()) + "}";
}

}  // namespace vantorell::mac
