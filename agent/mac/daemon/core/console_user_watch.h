// Who is at the console, looked at again while the daemon runs: a switch of
// users (or a login after a start with nobody logged in) reaches the root
// guard, so the tools the new console user starts are watched from then on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vantorell {

class ConsoleUserWatch {
 public:
  using Read = std::function<std::optional<uint32_t>()>;
  using Changed = std::function<void(std::optional<uint32_t> was, std::optional<uint32_t> now)>;

  static constexpr std::chrono::milliseconds kEvery{1000};

  // `first` is the console user the daemon started with; `changed` runs on
  // the watch's own thread for every change `read` shows.
  ConsoleUserWatch(Read read, Changed changed, std::optional<uint32_t> first,
                   std::chrono::milliseconds every = kEvery);
  ~ConsoleUserWatch();
  ConsoleUserWatch(const ConsoleUserWatch&) = delete;
  ConsoleUserWatch& operator=(const ConsoleUserWatch&) = delete;

  // Ends the looks and waits for one under way; idempotent.
  void Stop();

 private:
  void Loop();

  Read read_;
  Changed changed_;
  std::optional<uint32_t> seen_;  // the loop's own
  std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace vantorell
