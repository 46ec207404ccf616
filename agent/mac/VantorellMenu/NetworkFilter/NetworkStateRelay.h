// Keeps the compiled network state in the filter's configuration current:
// holds the daemon's network-state subscription and writes each payload
// into "compiled_state", one at a time on the relay's own worker, unless the
// configuration is missing or not ours or already holds the same state.
// Failed subscriptions are retried after 1, 2, 4, 8, 8 … s; an acknowledged
// one brings the next wait back to the first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "VantorellMenu/NetworkFilter/NEFilterManaging.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/NetworkFilter/SleepClock.h"

namespace vantorell::menu {

class NetworkStateRelay {
 public:
  using Subscribe = NetworkFilterFirstRunCoordinator::Subscribe;

  NetworkStateRelay(Subscribe subscribe, std::shared_ptr<NEFilterManaging> manager, std::shared_ptr<SleepClock> clock,
                    double initialBackoff = 1.0, double maxBackoff = 8.0);
  // Ends the loop (tests; the application keeps its relay for good).
  ~NetworkStateRelay();

  // Starts the loop once; a second call logs and does nothing.
  void start();

  // One payload, as the loop applies it.
  void applyCompiledState(const std::string& payload);

 private:
  void runSubscription();

  Subscribe subscribe_;
  std::shared_ptr<NEFilterManaging> manager_;
  std::shared_ptr<SleepClock> clock_;
  double initialBackoff_;
  double maxBackoff_;
  std::atomic<double> backoff_;
  CancellationToken cancel_;
  std::thread relayThread_;
  bool started_ = false;
};

}  // namespace vantorell::menu
