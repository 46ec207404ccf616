// Brings the network filter from nothing to switched on: switches off a
// legacy filter, waits (up to 60 s, retrying every 1.5–2.5 s) for the
// daemon's first compiled network state, writes the configuration with it,
// activates the filter extension and switches the configuration on. Its
// `uiState` is what the popover, the first-run banner and the setup
// checklist show. One run at a time; the steps run on the coordinator's
// worker, the state is published on the GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/NetworkFilter/FirstRunUiState.h"
#include "VantorellMenu/NetworkFilter/NetfilterActivation.h"
#include "VantorellMenu/NetworkFilter/SleepClock.h"

namespace vantorell::menu {

class NetworkFilterFirstRunCoordinator : public QObject {
  Q_OBJECT

 public:
  // Each throwing step throws std::exception; what() is the text the user sees.
  struct Steps {
    std::function<void()> preflightDisable;
    std::function<std::string()> firstSubscribeMessage;
    std::function<void(const std::string& compiledState)> prepareForActivation;
    std::function<NetfilterActivationResult(double deadlineSeconds)> submitActivation;
    std::function<void()> enableFilter;
    std::shared_ptr<SleepClock> clock;
    double jitterLow = 1.5;
    double jitterHigh = 2.5;
    double totalTimeout = 60.0;
    // Draws a delay in [low, high]; uniform random when empty.
    std::function<double(double low, double high)> drawJitter;
    // Cancelled when the coordinator goes: waits end early, the run ends.
    CancellationToken cancel;
  };

  // The application's wiring: the daemon on `socketPath`, the filter
  // configuration in `configDir`, activation through `extensions`.
  static Steps productionSteps(const std::string& socketPath, const std::string& configDir,
                               std::shared_ptr<mac::SystemExtensionManager> extensions);

  explicit NetworkFilterFirstRunCoordinator(Steps steps, QObject* parent = nullptr);
  ~NetworkFilterFirstRunCoordinator() override;

  // Starts one run unless one is going on (then logs and returns). `done`
  // runs on the GUI thread when this run ended (not for a rejected call).
  void runFirstRun(std::function<void()> done = {});

  const FirstRunUiState& uiState() const { return uiState_; }

  // The relay's report (GUI thread): a filter that came up `ready` but whose
  // relay keeps failing stays ready with the relay's reason, until the relay
  // delivers again (`error` nullopt). Ignored during a run.
  void setRelayFailure(const std::optional<std::string>& error);
  bool isRunning() const { return isRunning_; }

  // The first payload of one subscription opened by `subscribe`
  // (cancel token, on-ready, on-payload); throws CtlError otherwise.
  using Subscribe = std::function<void(const CancellationToken&, const std::function<void()>&,
                                       const std::function<void(std::string)>&)>;
  static std::string subscribeAndTakeFirst(const Subscribe& subscribe);

 signals:
  void uiStateChanged();

 private:
  FirstRunUiState runSteps();
  void setUiState(FirstRunUiState state);

  Steps steps_;
  FirstRunUiState uiState_;
  bool isRunning_ = false;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
