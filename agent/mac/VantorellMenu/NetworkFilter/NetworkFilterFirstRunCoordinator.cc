#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <random>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu {
namespace {

constexpr double kActivationDeadline = 60.0;

double UniformJitter(double low, double high) {
  static std::mutex mu;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(low, high)(engine);
}

}  // namespace

NetworkFilterFirstRunCoordinator::Steps NetworkFilterFirstRunCoordinator::productionSteps(
    const std::string& socketPath, const std::string& configDir,
    std::shared_ptr<mac::SystemExtensionManager> extensions) {
  Steps s;
  // One manager per step: the steps load before they decide, and the saved
  // configuration is the only state they share.
  s.preflightDisable = [configDir] {
    PlatformFilterManager manager(configDir);
    NEFilterSetup::preflightDisableLegacyFilter(manager);
  };
  s.firstSubscribeMessage = [socketPath] {
    return subscribeAndTakeFirst([socketPath](const CancellationToken& cancel, const std::function<void()>& onReady,
                                              const std::function<void(std::string)>& onPayload) {
      CtlClient(socketPath).subscribeNetworkState(cancel, onReady, onPayload);
    });
  };
  s.prepareForActivation = [configDir](const std::string& compiledState) {
    PlatformFilterManager manager(configDir);
    NEFilterSetup::prepareNEFilterForActivation(compiledState, manager);
  };
  s.clock = std::make_shared<RealSleepClock>();
  s.submitActivation = [extensions, clock = s.clock, cancel = s.cancel](double deadline) {
    return SubmitActivationRequestWithDeadline(
        deadline, clock,
        [extensions](std::shared_ptr<ContinuationBox> box) { SubmitRealNetfilterActivation(*extensions, std::move(box)); },
        cancel);
  };
  s.enableFilter = [configDir] {
    PlatformFilterManager manager(configDir);
    NEFilterSetup::enableNEFilter(manager);
  };
  return s;
}

NetworkFilterFirstRunCoordinator::NetworkFilterFirstRunCoordinator(Steps steps, QObject* parent)
    : QObject(parent), steps_(std::move(steps)) {
  if (!steps_.drawJitter) steps_.drawJitter = UniformJitter;
  pool_.setMaxThreadCount(1);
}

NetworkFilterFirstRunCoordinator::~NetworkFilterFirstRunCoordinator() {
  steps_.cancel.cancel();
  pool_.waitForDone();
}

std::string NetworkFilterFirstRunCoordinator::subscribeAndTakeFirst(const Subscribe& subscribe) {
  CancellationToken cancel;
  std::optional<std::string> first;
  try {
    subscribe(cancel, [] {}, [&](std::string payload) {
      if (first) return;
      first = std::move(payload);
      cancel.cancel();  // closes the subscription
    });
  } catch (const CtlError&) {
    if (!first) throw;
  }
  if (first) return *first;
  throw CtlError::daemonError("subscribe_network_state closed without delivering a payload");
}

void NetworkFilterFirstRunCoordinator::setUiState(FirstRunUiState state) {
  uiState_ = std::move(state);
  emit uiStateChanged();
}

void NetworkFilterFirstRunCoordinator::setRelayFailure(const std::optional<std::string>& error) {
  // Only a filter that is set up has a relay whose rules can fail to arrive;
  // the filter stays set up (and the gate open) while the reason shows.
  if (isRunning_ || uiState_.kind != FirstRunUiState::Kind::ready || uiState_.relayError == error) return;
  FirstRunUiState next = uiState_;
  next.relayError = error;
  setUiState(std::move(next));
}

void NetworkFilterFirstRunCoordinator::runFirstRun(std::function<void()> done) {
  if (isRunning_) {
    AppLog("NetworkFilterFirstRunCoordinator: runFirstRun() reentry rejected \u2014 already in progress");
    return;
  }
  isRunning_ = true;
  setUiState({FirstRunUiState::Kind::inProgress, {}});
  QPointer<NetworkFilterFirstRunCoordinator> self(this);
  pool_.start([this, self, done = std::move(done)] {
    FirstRunUiState outcome = runSteps();
    QMetaObject::invokeMethod(
        this,
        [self, outcome, done] {
          if (!self) return;
          self->isRunning_ = false;
          self->setUiState(outcome);
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

// On the worker: the steps of one run, ending in its outcome.
FirstRunUiState NetworkFilterFirstRunCoordinator::runSteps() {
  using Kind = FirstRunUiState::Kind;
  try {
    steps_.preflightDisable();
  } catch (const std::exception& e) {
    AppLog("NetworkFilterFirstRunCoordinator: preflight failed (non-fatal): %s", e.what());
  }

  const double start = steps_.clock->now();
  std::string payload;
  for (;;) {
    try {
      payload = steps_.firstSubscribeMessage();
      break;
    } catch (const std::exception&) {
    }
    const double elapsed = steps_.clock->now() - start;
    if (elapsed > steps_.totalTimeout || steps_.cancel.isCancelled()) {
      AppLog("NetworkFilterFirstRunCoordinator: daemon unreachable after %.1fs; aborting", steps_.totalTimeout);
      return {Kind::daemonUnreachable, {}};
    }
    const double delay =
        std::min(steps_.drawJitter(steps_.jitterLow, steps_.jitterHigh), steps_.totalTimeout - elapsed);
    if (delay > 0) steps_.clock->sleep(delay, steps_.cancel);
  }

  try {
    steps_.prepareForActivation(payload);
  } catch (const std::exception& e) {
    AppLog("NetworkFilterFirstRunCoordinator: prepareForActivation failed: %s", e.what());
    return FirstRunUiState::enableFailed(e.what());
  }

  const NetfilterActivationResult result = steps_.submitActivation(kActivationDeadline);
  switch (result.kind) {
    case NetfilterActivationResult::Kind::approved: break;
    case NetfilterActivationResult::Kind::denied:
      AppLog("NetworkFilterFirstRunCoordinator: user denied NE activation");
      return {Kind::activationDenied, {}};
    case NetfilterActivationResult::Kind::superseded:
    case NetfilterActivationResult::Kind::rebootRequired: {
      const char* name = NetfilterActivationResultName(result.kind);
      AppLog("NetworkFilterFirstRunCoordinator: activation produced non-recoverable result: %s", name);
      return FirstRunUiState::enableFailed(std::string("activation result: ") + name);
    }
    case NetfilterActivationResult::Kind::timedOut:
      AppLog("NetworkFilterFirstRunCoordinator: activation timed out after %.0fs", kActivationDeadline);
      return {Kind::activationTimeout, {}};
    case NetfilterActivationResult::Kind::failed:
      AppLog("NetworkFilterFirstRunCoordinator: activation failed: %s", result.error.description.c_str());
      return FirstRunUiState::enableFailed(result.error.description);
  }

  try {
    steps_.enableFilter();
  } catch (const std::exception& e) {
    AppLog("NetworkFilterFirstRunCoordinator: enableFilter failed: %s", e.what());
    return FirstRunUiState::enableFailed(e.what());
  }
  return {Kind::ready, {}};
}

}  // namespace vantorell::menu
