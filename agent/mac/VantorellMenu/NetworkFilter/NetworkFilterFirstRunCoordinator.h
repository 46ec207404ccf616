// Brings the network filter from nothing to switched on: switches off a
// legacy filter, waits (up to 60 s, retrying every 1.5–2.5 s) for the
// daemon's first compiled network state, writes the configuration with it,
// activates the filter extension and switches the configuration on. Its
// `uiState` is what the popover, the first-run banner and the setup
// checklist show. One run at a time; the steps run on the coordinator's
// worker, the state is published on the GUI thread.
//
// Every wait ends: each subscription gets `firstStateWait` to bring its
// first state, the activation its deadline, the configuration's saves and
// the daemon's status their time-outs. A daemon that answers but holds its
// state back ends the run with the reason its status gives.
//
// A filter that came up `ready` stays so only while its configuration is
// there, ours and switched on, and while the daemon does not say the filter
// fails to enforce the rules in force (not running, on older rules, rules
// it cannot read): what the relay, a fresh read or the daemon's status
// finds otherwise takes the state to `enableFailed` with why, and the next
// run brings it back (its activation starts a stopped filter).
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "VantorellMenu/NetworkFilter/FirstRunLimits.h"
#include "VantorellMenu/NetworkFilter/FirstRunUiState.h"
#include "VantorellMenu/NetworkFilter/NetfilterActivation.h"
#include "VantorellMenu/NetworkFilter/SleepClock.h"

namespace vantorell::menu {

class NetworkFilterFirstRunCoordinator : public QObject {
  Q_OBJECT

 public:
  // A subscription the daemon acknowledged that brought no state within
  // its wait.
  struct StateWithheld : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  using Limits = FirstRunLimits;

  // Each throwing step throws std::exception. Its what() goes to the log;
  // the user reads a sentence of the run's own for the step that failed.
  struct Steps {
    std::function<void()> preflightDisable;
    // The first state of one subscription, given `waitSeconds` to come;
    // StateWithheld when the daemon acknowledged and sent none.
    std::function<std::string(double waitSeconds)> firstSubscribeMessage;
    std::function<void(const std::string& compiledState)> prepareForActivation;
    std::function<NetfilterActivationResult(double deadlineSeconds)> submitActivation;
    std::function<void()> enableFilter;
    // Why the daemon holds its network state back, as its status says it
    // (a sentence); none when the status does not say.
    std::function<std::optional<std::string>()> heldStateReason;
    // Why the saved configuration is not a switched-on filter of ours (a
    // sentence); none while it is.
    std::function<std::optional<std::string>()> filterOffReason;
    std::shared_ptr<SleepClock> clock;
    Limits limits;
    // Draws a delay in [low, high]; uniform random when empty.
    std::function<double(double low, double high)> drawJitter;
    // Cancelled when the coordinator goes: waits end early, the run ends.
    CancellationToken cancel;
  };

  // The application's wiring: the daemon on `socketPath`, the filter
  // configuration in `configDir`, activation through `extensions`.
  static Steps productionSteps(const std::string& socketPath, const std::string& configDir,
                               std::shared_ptr<mac::SystemExtensionManager> extensions, const Limits& limits = {});

  // The relay, once it runs: paused on the worker for every run (its
  // subscription closed, its writes done, so the run is the daemon's one
  // subscriber and the configuration's one writer) and resumed after.
  struct RelayControl {
    std::function<void()> pause;
    std::function<void()> resume;
  };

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
  // The filter set up is off (GUI thread): its configuration went, is not
  // ours or is switched off, `why` says which. A `ready` state becomes
  // `enableFailed` with it; ignored during a run and in any other state.
  void filterWentOff(const std::string& why);
  // What the daemon's status says of the filter (GUI thread): why it does
  // not enforce the rules in force (NetworkFilterTrouble), or nullopt when
  // it does. A `ready` state without a relay failure becomes `enableFailed`
  // with the reason; once the daemon says the filter enforces them again,
  // a state this made `enableFailed` is `ready` again. Ignored during a run.
  void setFilterTrouble(const std::optional<std::string>& why);
  // Reads the saved configuration again on the worker (after a run in
  // hand) and tells filterWentOff what it finds; `answer` then hears, on
  // the GUI thread, whether the filter is set up and on.
  void confirmFilterOn(std::function<void(bool on)> answer = {});
  // GUI thread, between runs.
  void setRelayControl(RelayControl control) { relay_ = std::move(control); }
  bool isRunning() const { return isRunning_; }

  // The first payload of one subscription opened by `subscribe`
  // (cancel token, on-ready, on-payload), ended after `waitSeconds` on
  // `clock` or when `cancel` fires; throws CtlError, or StateWithheld when
  // the daemon acknowledged and sent no state in time.
  using Subscribe = std::function<void(const CancellationToken&, const std::function<void()>&,
                                       const std::function<void(std::string)>&)>;
  static std::string subscribeAndTakeFirst(const Subscribe& subscribe, SleepClock& clock, double waitSeconds,
                                           const CancellationToken& cancel = CancellationToken::none());

 signals:
  void uiStateChanged();

 private:
  FirstRunUiState runSteps();
  void setUiState(FirstRunUiState state);

  Steps steps_;
  FirstRunUiState uiState_;
  bool isRunning_ = false;
  // The state is `enableFailed` because the daemon said so.
  bool troubleShown_ = false;
  RelayControl relay_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
