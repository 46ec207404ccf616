#include "VantorellMenu/NetworkFilter/NetworkStateRelay.h"

#include <algorithm>
#include <exception>

#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"
#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu {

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
  pendingCv_.notify_all();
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
      pendingCv_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      payload = std::move(*pending_);
      pending_.reset();
    }
    applyCompiledState(payload);
  }
}

// The reader: one subscription after another.
void NetworkStateRelay::runSubscription() {
  backoff_ = initialBackoff_;
  while (!cancel_.isCancelled()) {
    std::exception_ptr outcome;
    try {
      subscribe_(cancel_, [this] { backoff_ = initialBackoff_; },
                 [this](std::string payload) {
                   // An acknowledgement alone says nothing: a line too long
                   // for the client fails after it, every time.
                   failuresInRow_ = 0;
                   if (failureReported_) {
                     failureReported_ = false;
                     if (failureObserver_) failureObserver_(std::nullopt);
                   }
                   if (!cancel_.isCancelled()) enqueue(std::move(payload));
                 });
    } catch (...) {
      outcome = std::current_exception();
    }
    if (cancel_.isCancelled()) return;
    if (!outcome) continue;  // the daemon ended the stream cleanly
    std::string what = "unknown error";
    try {
      std::rethrow_exception(outcome);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    const double delay = backoff_;
    AppLog("NetworkStateRelay: subscription error: %s, retrying in %.1fs", what.c_str(), delay);
    if (++failuresInRow_ == kFailuresShown && failureObserver_) {
      failureReported_ = true;
      failureObserver_(what);
    }
    backoff_ = std::min(delay * 2, maxBackoff_);
    clock_->sleep(delay, cancel_);
  }
}

void NetworkStateRelay::applyCompiledState(const std::string& payload) {
  try {
    manager_->loadFromPreferences();
  } catch (const std::exception& e) {
    AppLog("NetworkStateRelay: loadFromPreferences failed: %s", e.what());
    return;
  }
  auto& configuration = manager_->providerConfiguration;
  if (!NEFilterSetup::isOrvanes(configuration)) {
    AppLog("NetworkStateRelay: no Orvane provider configuration, skipping apply");
    return;
  }
  auto vendor = configuration->vendorConfiguration.value_or(std::map<std::string, VendorValue>{});
  const auto it = vendor.find(NEFilterSetup::kCompiledStateKey);
  if (it != vendor.end() && it->second.isData && NEFilterSetup::sameCompiledState(it->second.bytes, payload)) return;
  vendor[NEFilterSetup::kCompiledStateKey] = VendorValue{true, payload};
  configuration->vendorConfiguration = std::move(vendor);
  try {
    manager_->saveToPreferences();
  } catch (const std::exception& e) {
    AppLog("NetworkStateRelay: saveToPreferences failed: %s", e.what());
  }
}

}  // namespace vantorell::menu
