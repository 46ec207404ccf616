#include "VantorellMenu/NetworkFilter/NetworkStateRelay.h"

#include <algorithm>
#include <exception>

#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"
#include "VantorellMenu/NetworkFilter/NetworkStateLine.h"
#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu {

namespace {

constexpr const char* kAlreadySubscribed = "subscribe_network_state already subscribed";
constexpr const char* kNotAState =
    "The Orvane service sent something that is not network rules; the filter keeps the rules it had.";

// Why the rules did not arrive, as the user reads it: the service out of
// reach, not answering or answering unreadably in the words every other
// notice uses, a state it held back in its own sentence, anything else in
// general words. The error itself goes to the log.
std::string SubscriptionFailureSentence(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const NetworkFilterFirstRunCoordinator::StateWithheld& e) {
    return e.what();
  } catch (const CtlError& e) {
    if (e.errorCase() != CtlError::Case::daemonError) return FailureSentence(e, FailedAttempt::read);
    // The daemon serves one subscriber at a time.
    if (e.message() == kAlreadySubscribed) {
      return "Another program is receiving them from the Orvane service, which sends them to one at a time.";
    }
  } catch (...) {
  }
  return "The Orvane service did not send them.";
}

}  // namespace

NetworkStateRelay::NetworkStateRelay(Subscribe subscribe, std::shared_ptr<NEFilterManaging> manager,
                                     std::shared_ptr<SleepClock> clock, double initialBackoff, double maxBackoff)
    : subscribe_(std::move(subscribe)),
      manager_(std::move(manager)),
      clock_(std::move(clock)),
      initialBackoff_(initialBackoff),
      maxBackoff_(maxBackoff),
      backoff_(initialBackoff) {}

NetworkStateRelay::~NetworkStateRelay() {
  cancel_.cancel();
  {
    std::lock_guard<std::mutex> lock(pendingMu_);
    stopping_ = true;
  }
  resume();  // wakes every wait, a paused one included
  if (relayThread_.joinable()) relayThread_.join();
  if (applierThread_.joinable()) applierThread_.join();
}

void NetworkStateRelay::start() {
  if (started_) {
    AppLog("NetworkStateRelay.start() ignored \u2014 already started");
    return;
  }
  started_ = true;
  applierThread_ = std::thread([this] { runApplier(); });
  relayThread_ = std::thread([this] { runSubscription(); });
}

void NetworkStateRelay::enqueue(std::string payload) {
  {
    std::lock_guard<std::mutex> lock(pendingMu_);
    if (applierPaused_) return;  // a state read as the pause began
    pending_ = std::move(payload);
  }
  pendingCv_.notify_one();
}

// The one applier: payloads go in one at a time, always the newest.
void NetworkStateRelay::runApplier() {
  for (;;) {
    std::string payload;
    {
      std::unique_lock<std::mutex> lock(pendingMu_);
      applying_ = false;
      pendingCv_.notify_all();
      pendingCv_.wait(lock, [this] { return stopping_ || (pending_.has_value() && !applierPaused_); });
      if (stopping_) return;
      payload = std::move(*pending_);
      pending_.reset();
      applying_ = true;
    }
    applyCompiledState(payload);
  }
}

void NetworkStateRelay::pause() {
  CancellationToken attempt;
  {
    std::lock_guard<std::mutex> lock(attemptMu_);
    paused_ = true;
    attempt = attempt_;
  }
  attempt.cancel();
  {
    std::unique_lock<std::mutex> lock(pendingMu_);
    applierPaused_ = true;
    pending_.reset();
    pendingCv_.wait(lock, [this] { return stopping_ || !applying_; });
  }
  std::unique_lock<std::mutex> lock(attemptMu_);
  pauseCv_.wait(lock, [this] { return !started_ || readerParked_ || cancel_.isCancelled(); });
}

void NetworkStateRelay::resume() {
  {
    std::lock_guard<std::mutex> lock(pendingMu_);
    applierPaused_ = false;
  }
  pendingCv_.notify_all();
  {
    std::lock_guard<std::mutex> lock(attemptMu_);
    paused_ = false;
  }
  pauseCv_.notify_all();
}

bool NetworkStateRelay::waitWhilePaused() {
  std::unique_lock<std::mutex> lock(attemptMu_);
  if (!paused_) return !cancel_.isCancelled();
  readerParked_ = true;
  pauseCv_.notify_all();
  pauseCv_.wait(lock, [this] { return !paused_ || cancel_.isCancelled(); });
  readerParked_ = false;
  // Back from a pause: the waits start over from the first.
  backoff_ = initialBackoff_;
  return !cancel_.isCancelled();
}

void NetworkStateRelay::retryNow() {
  CancellationToken attempt;
  {
    std::lock_guard<std::mutex> lock(attemptMu_);
    retryRequested_ = true;
    attempt = attempt_;
  }
  attempt.cancel();
}

CancellationToken NetworkStateRelay::beginAttempt() {
  std::lock_guard<std::mutex> lock(attemptMu_);
  attempt_ = CancellationToken();
  retryRequested_ = false;
  if (paused_) attempt_.cancel();  // a pause that began since the reader looked
  return attempt_;
}

bool NetworkStateRelay::pausedNow() {
  std::lock_guard<std::mutex> lock(attemptMu_);
  return paused_;
}

bool NetworkStateRelay::retryRequested() {
  std::lock_guard<std::mutex> lock(attemptMu_);
  return retryRequested_;
}

void NetworkStateRelay::setSubscriptionError(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(reportMu_);
  subscriptionError_ = std::move(error);
  reportLocked();
}

void NetworkStateRelay::setApplyError(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(reportMu_);
  applyError_ = std::move(error);
  reportLocked();
}

void NetworkStateRelay::reportLocked() {
  // A failing subscription brings no state at all; it goes first.
  std::optional<std::string> now = subscriptionError_ ? subscriptionError_ : applyError_;
  if (now == reported_) return;
  reported_ = std::move(now);
  if (failureObserver_) failureObserver_(reported_);
}

// The reader: one subscription after another.
void NetworkStateRelay::runSubscription() {
  backoff_ = initialBackoff_;
  while (waitWhilePaused()) {
    const CancellationToken attempt = beginAttempt();
    if (attempt.isCancelled()) continue;  // paused: no connection at all
    const CancellationToken::Registration relayGone = cancel_.onCancel([attempt] { attempt.cancel(); });
    std::exception_ptr outcome;
    bool heard = false;  // the daemon acknowledged this subscription
    try {
      subscribe_(attempt,
                 [this, &heard] {
                   heard = true;
                   backoff_ = initialBackoff_;
                 },
                 [this](std::string payload) {
                   // An acknowledgement alone says nothing: a line too long
                   // for the client fails after it, every time.
                   failuresInRow_ = 0;
                   setSubscriptionError(std::nullopt);
                   if (!cancel_.isCancelled()) enqueue(std::move(payload));
                 });
    } catch (...) {
      outcome = std::current_exception();
    }
    if (cancel_.isCancelled()) return;
    if (pausedNow()) continue;  // cut short by the pause, not failed
    if (retryRequested()) {
      // The user's Retry cut this one short: again at once, from the first wait.
      backoff_ = initialBackoff_;
      continue;
    }
    if (!outcome) {
      // The daemon ended the stream cleanly (a restart): again at once when
      // it had answered, after the first wait when nothing did, so a peer
      // that only ever closes is not asked again and again without pause.
      if (!heard) clock_->sleep(initialBackoff_, attempt);
      continue;
    }
    std::string what = "unknown error";
    try {
      std::rethrow_exception(outcome);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    const double delay = backoff_;
    AppLog("NetworkStateRelay: subscription error: %s, retrying in %.1fs", what.c_str(), delay);
    if (failuresInRow_ < kFailuresShown) ++failuresInRow_;
    if (failuresInRow_ == kFailuresShown) setSubscriptionError(SubscriptionFailureSentence(outcome));
    backoff_ = std::min(delay * 2, maxBackoff_);
    clock_->sleep(delay, attempt);
    if (retryRequested()) backoff_ = initialBackoff_;
  }
}

void NetworkStateRelay::applyCompiledState(const std::string& payload) {
  // A reply or a stray line on the stream is no state: saved, it would stand
  // in the filter's configuration for the rules. The state saved last stays.
  if (const std::optional<std::string> fault = NetworkStateLineFault(payload)) {
    AppLog("NetworkStateRelay: the stream sent a line that is not a network state (%s); the filter keeps the last "
           "state it was given",
           fault->c_str());
    setApplyError(std::string(kNotAState));
    return;
  }
  try {
    manager_->loadFromPreferences();
  } catch (const std::exception& e) {
    AppLog("NetworkStateRelay: loadFromPreferences failed: %s", e.what());
    setApplyError(std::string(NEFilterSetup::kConfigurationUnreadable));
    return;
  }
  auto& configuration = manager_->providerConfiguration;
  // A filter set up that went off is not a state that failed to arrive:
  // it is told as such, and the state still goes into a configuration of
  // ours that is switched off, ready for when it is on again.
  const std::optional<std::string> off = NEFilterSetup::offReason(*manager_);
  if (off && filterOffObserver_) filterOffObserver_(*off);
  if (!NEFilterSetup::isOrvanes(configuration)) {
    AppLog("NetworkStateRelay: no Orvane provider configuration, skipping apply");
    setApplyError(std::nullopt);
    return;
  }
  auto vendor = configuration->vendorConfiguration.value_or(std::map<std::string, VendorValue>{});
  const auto it = vendor.find(NEFilterSetup::kCompiledStateKey);
  if (it != vendor.end() && it->second.isData && NEFilterSetup::sameCompiledState(it->second.bytes, payload)) {
    setApplyError(std::nullopt);
    return;
  }
  vendor[NEFilterSetup::kCompiledStateKey] = VendorValue{true, payload};
  configuration->vendorConfiguration = std::move(vendor);
  try {
    manager_->saveToPreferences();
  } catch (const std::exception& e) {
    AppLog("NetworkStateRelay: saveToPreferences failed: %s", e.what());
    setApplyError("Orvane couldn't save the network filter's configuration.");
    return;
  }
  setApplyError(std::nullopt);
}

}  // namespace vantorell::menu
