// Who is at the console, looked at again while the daemon runs: a switch of
// users (or a login after a start with nobody logged in) reaches the root
// guard, so the tools the new console user starts are watched from then on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "daemon/core/periodic_worker.h"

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

  // Starts the looks; false when their thread cannot be created.
  bool Start();
  // Ends the looks and waits for one under way; idempotent.
  void Stop();

 private:
  void LookOnce();

  Read read_;
  Changed changed_;
  std::optional<uint32_t> seen_;  // the looks' own
  PeriodicWorker worker_;         // last: stopped before the rest goes
};

}  // namespace vantorell
