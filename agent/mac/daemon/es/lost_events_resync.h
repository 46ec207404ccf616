// The watched list made whole again when fork, exec or exit messages were
// lost (a gap in their sequence numbers): a thread of its own reads the
// live process table, at most once every kMinInterval however many gaps
// come, so a storm of gaps cannot keep it reading.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantorell::mac {

class LostEventsResync {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{2000};
  // `resync` reads the table and returns how many processes went on the
  // list, or none when it cannot run yet (asked again a while later).
  explicit LostEventsResync(std::function<std::optional<uint32_t>()> resync) : resync_(std::move(resync)) {}
  ~LostEventsResync() { Stop(); }
  LostEventsResync(const LostEventsResync&) = delete;
  LostEventsResync& operator=(const LostEventsResync&) = delete;

  void Start();
  void Stop();
  // `lost` messages were found missing. The handler calls it: no lock, no
  // allocation.
  void Request(uint64_t lost) {
    lost_pending_.fetch_add(lost, std::memory_order_relaxed);
    asked_.store(true, std::memory_order_release);
    asked_.notify_one();
  }
  // {"resyncs":N,"lost_messages":N,"added":N}
  std::string JSON() const;

 private:
  void Run();

  std::function<std::optional<uint32_t>()> resync_;
  std::atomic<bool> asked_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> lost_pending_{0};
  std::atomic<uint64_t> lost_{0}, resyncs_{0}, added_{0};
  std::mutex mu_;  // the wait between two reads
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace vantorell::mac
