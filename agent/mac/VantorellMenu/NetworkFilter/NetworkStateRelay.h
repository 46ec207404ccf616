// Keeps the compiled network state in the filter's configuration current:
// holds the daemon's network-state subscription and writes the newest
// payload into "compiled_state" on the relay's applier, unless the
// configuration is missing or not ours or already holds the same state.
// The reader only reads and hands the payload over, so a slow write never
// leaves the daemon's frames waiting in the socket (the daemon drops a frame
// when its send buffer is full); each payload is a whole state, so one that
// arrives while another waits replaces it.
// Failed subscriptions are retried after 1, 2, 4, 8, 8 … s; an acknowledged
// one brings the next wait back to the first. The relay is the application's
// one holder of the daemon's only network-state subscription: the user's
// Retry restarts it (retryNow), never a second subscriber, and a first run
// that must set the filter up again gets the subscription and the
// configuration to itself while the relay is paused. Subscriptions that
// keep failing without a state coming through, and states the configuration
// did not take, are reported to the failure observer with their reason, so
// the application can show it; the next state that gets through clears it.
// A configuration that is gone, not ours or switched off is the filter
// being off, told to the filter-off observer instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // Told on the relay's threads whenever the reason changes, as a sentence
  // the user reads (the error itself goes to the log): why the last
  // subscription failed once kFailuresShown in a row ended in an error with
  // no state delivered (and each other reason after that), or why the
  // configuration did not take a state; nullopt when a state gets through
  // after that. Set before start().
  using FailureObserver = std::function<void(const std::optional<std::string>& error)>;
  static constexpr int kFailuresShown = 3;
  void setFailureObserver(FailureObserver observer) { failureObserver_ = std::move(observer); }
  // Told on the relay's threads, with why, each time a state finds the
  // filter off. Set before start().
  using FilterOffObserver = std::function<void(const std::string& why)>;
  void setFilterOffObserver(FilterOffObserver observer) { filterOffObserver_ = std::move(observer); }

  // Starts the loop once; a second call logs and does nothing.
  void start();

  // The user's Retry (any thread): ends the subscription or the wait in
  // hand and subscribes again at once, the waits starting over from the
  // first. A failure shown stays until a state gets through.
  void retryNow();

  // Closes the subscription in hand and drops the state not yet written;
  // returns once neither the reader nor the applier is at work, and neither
  // starts again until resume(). Not on the GUI thread: a write in hand is
  // waited for. resume() subscribes again at once, from the first wait.
  void pause();
  void resume();

  // One payload, as the loop applies it.
  void applyCompiledState(const std::string& payload);

 private:
  void runSubscription();
  // Hands a payload to the applier, replacing one it has not taken yet.
  void enqueue(std::string payload);
  void runApplier();
  // A fresh token for one subscription and the wait after it: cancelled by
  // the relay going or by retryNow().
  CancellationToken beginAttempt();
  bool retryRequested();
  bool pausedNow();
  // The reader, between subscriptions: parks while paused; false when the
  // relay goes meanwhile.
  bool waitWhilePaused();
  // The relay's threads: one source's reason, and what the observer is told.
  void setSubscriptionError(std::optional<std::string> error);
  void setApplyError(std::optional<std::string> error);
  void reportLocked();

  Subscribe subscribe_;
  std::shared_ptr<NEFilterManaging> manager_;
  std::shared_ptr<SleepClock> clock_;
  double initialBackoff_;
  double maxBackoff_;
  std::atomic<double> backoff_;
  CancellationToken cancel_;
  std::thread relayThread_;
  std::thread applierThread_;
  std::mutex pendingMu_;
  std::condition_variable pendingCv_;
  std::optional<std::string> pending_;
  bool stopping_ = false;
  bool applying_ = false;
  bool applierPaused_ = false;
  bool started_ = false;
  std::mutex attemptMu_;
  std::condition_variable pauseCv_;
  CancellationToken attempt_;
  bool retryRequested_ = false;
  bool paused_ = false;
  bool readerParked_ = false;
  FailureObserver failureObserver_;
  FilterOffObserver filterOffObserver_;
  // The relay's thread only.
  int failuresInRow_ = 0;
  std::mutex reportMu_;
  std::optional<std::string> subscriptionError_;
  std::optional<std::string> applyError_;
  std::optional<std::string> reported_;
};

}  // namespace vantorell::menu
