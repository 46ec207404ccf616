/*
 * Sets the network filter up on a worker thread and publishes the outcome as a UI state.
 * runFirstRun pauses the relay, lets runSteps work through its sequence (old filter off, first
 * state from the daemon, configuration saved, extension activated, filter switched on), then
 * queues the outcome back to the object's own thread. Between runs, relay failures, daemon reports
 * and configuration checks adjust that state, and they are ignored while a run is going on. The
 * state and its flags have no lock, so the public methods that touch them belong on the object's
 * thread.
 */
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"

#include "VantorellMenu/Models/FailureSentences.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <thread>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"
#include "VantorellMenu/NetworkFilter/NetworkStateLine.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu {
namespace {

constexpr double kActivationDeadline = 60.0;

// The lock is needed because each draw changes the engine, which is shared by the whole process,
// and two coordinators have separate worker threads.
double UniformJitter(double low, double high) {
  static std::mutex mu;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(low, high)(engine);
}

// What a run that could not switch the filter on tells the user: what did
// not happen, what still holds meanwhile and what to do. The platform's own
// text (an error's description, a result's name) goes to the log only.
std::string FilterNotOn(const std::string& what, const char* next = "Press Retry to try again.") {
  return what + " Program and file rules still apply; network rules apply once the filter is on. " + next;
}

// The kinds that runSteps handles without a sentence (approved, denied, timedOut) are still listed
// instead of hidden behind a default, so the compiler can warn when a new kind is added.
std::string ActivationSentence(NetfilterActivationResult::Kind kind) {
  using Kind = NetfilterActivationResult::Kind;
  switch (kind) {
    case Kind::superseded:
      return FilterNotOn("Another request to turn the filter on took the place of this one.");
    case Kind::rebootRequired:
      return FilterNotOn("The Mac must restart before the filter can turn on.",
                         "Restart the Mac; if this still shows, press Retry.");
    case Kind::failed:
    case Kind::approved:
    case Kind::denied:
    case Kind::timedOut:
      break;
  }
  return FilterNotOn("The system didn't turn the filter on.");
}

// The enabling step's own refusal (the configuration is not there or not
// ours) is already a sentence of this application; any other error is not.
std::string EnableSentence(const std::exception& e) {
  // The exception text carries no full stop, so one is added before the common sentences follow:
  // "... is missing or isn't Orvane's. Program and file rules still apply; ...".
  if (dynamic_cast<const NEFilterSetup::ConfigurationNotOrvanes*>(&e)) return FilterNotOn(std::string(e.what()) + ".");
  return FilterNotOn("Orvane couldn't switch the filter on.");
}

}  // namespace

NetworkFilterFirstRunCoordinator::Steps NetworkFilterFirstRunCoordinator::productionSteps(
    const std::string& socketPath, const std::string& configDir,
    std::shared_ptr<mac::SystemExtensionManager> extensions, const Limits& limits) {
  Steps s;
  s.limits = limits;
  // Set before the closures below copy it. A clock put into the returned steps later would serve
  // the retry loop but not these closures, which keep this one.
  s.clock = std::make_shared<RealSleepClock>();
  // One manager per step: the steps load before they decide, and the saved
  // configuration is the only state they share.
  s.preflightDisable = [configDir] {
    PlatformFilterManager manager(configDir);
    NEFilterSetup::preflightDisableLegacyFilter(manager);
  };
  // The copied cancel token shares its state with the one in the steps, so the destructor's cancel
  // also ends a subscription or an activation wait that is in progress.
  s.firstSubscribeMessage = [socketPath, clock = s.clock, cancel = s.cancel](double waitSeconds) {
    return subscribeAndTakeFirst(
        [socketPath](const CancellationToken& subscription, const std::function<void()>& onReady,
                     const std::function<void(std::string)>& onPayload) {
          CtlClient(socketPath).subscribeNetworkState(subscription, onReady, onPayload);
        },
        *clock, waitSeconds, cancel);
  };
  s.prepareForActivation = [configDir](const std::string& compiledState) {
    PlatformFilterManager manager(configDir);
    NEFilterSetup::prepareNEFilterForActivation(compiledState, manager);
  };
  // Best effort: a daemon that cannot be reached or a status that does not decode gives none, and
  // runSteps then falls back to the text of the withheld state. The first matching notice wins.
  s.heldStateReason = [socketPath]() -> std::optional<std::string> {
    try {
      const DaemonStatus status = DaemonStatus::decodeReply(CtlClient(socketPath).send(CtlRequest{"status", {}}));
      for (const StatusNotice& notice : StatusNoticesOf(status)) {
        if (notice.kind == StatusNotice::Kind::networkStateUndelivered) return notice.headline + ": " + notice.detail;
      }
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  // None means the filter is on. A configuration that does not read counts as off, with a fixed
  // sentence for the user and the error's own text in the log.
  s.filterOffReason = [configDir]() -> std::optional<std::string> {
    PlatformFilterManager manager(configDir);
    try {
      manager.loadFromPreferences();
    } catch (const std::exception& e) {
      AppLog("NetworkFilterFirstRunCoordinator: the network filter configuration could not be read: %s", e.what());
      return std::string(NEFilterSetup::kConfigurationUnreadable);
    }
    return NEFilterSetup::offReason(manager);
  };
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
  if (!steps_.clock) steps_.clock = std::make_shared<RealSleepClock>();
  if (!steps_.drawJitter) steps_.drawJitter = UniformJitter;
  // One worker thread makes runs and confirmations queue up behind one another, so a check does
  // not read the saved configuration halfway through a run.
  pool_.setMaxThreadCount(1);
}

// The cancel comes first so that sleeps and waits on the worker end early; the wait then has to
// finish before the members go, since the worker's tasks use steps_ through this.
NetworkFilterFirstRunCoordinator::~NetworkFilterFirstRunCoordinator() {
  steps_.cancel.cancel();
  pool_.waitForDone();
}

// Blocks in subscribe on the calling thread until the subscription is closed, which a first valid
// state, the deadline thread or the run's cancel brings about. What happened is then read from the
// flags: a state is returned, a time-out after an acknowledgement throws StateWithheld, and the
// other endings throw a CtlError.
std::string NetworkFilterFirstRunCoordinator::subscribeAndTakeFirst(const Subscribe& subscribe, SleepClock& clock,
                                                                    double waitSeconds,
                                                                    const CancellationToken& cancel) {
  CancellationToken subscription;
  const CancellationToken::Registration runGone = cancel.onCancel([subscription] { subscription.cancel(); });
  // The wait's end closes the subscription, whatever the daemon does.
  CancellationToken ended;
  std::atomic<bool> timedOut{false};
  std::thread deadline([&clock, waitSeconds, ended, subscription, &timedOut] {
    clock.sleep(waitSeconds, ended);
    // The sleep returns both when the time is up and when the wait has ended. Without this check a
    // finished wait would be marked as timed out.
    if (ended.isCancelled()) return;
    // Set before the cancel, so that the flag is already true when the cancel makes subscribe
    // return and the code below reads it.
    timedOut = true;
    subscription.cancel();
  });
  // Ends and joins the deadline thread on each way out, the throws included. It is declared after
  // what the thread refers to, so it is destroyed first; a thread still joinable at its own
  // destruction would terminate the process.
  struct Join {
    CancellationToken& ended;
    std::thread& deadline;
    ~Join() {
      ended.cancel();
      deadline.join();
    }
  } join{ended, deadline};

  std::atomic<bool> acknowledged{false};
  std::optional<std::string> first;
  try {
    subscribe(subscription, [&] { acknowledged = true; }, [&](std::string payload) {
      // Further lines may arrive before the cancel takes effect. The first state is kept, so they
      // cannot replace it.
      if (first) return;
      // A reply or a stray line is no first state to set the filter up with.
      if (const std::optional<std::string> fault = NetworkStateLineFault(payload)) {
        AppLog("NetworkFilterFirstRunCoordinator: the stream sent a line that is not a network state (%s); skipped",
               fault->c_str());
        return;
      }
      first = std::move(payload);
      subscription.cancel();  // closes the subscription
    });
  } catch (const CtlError&) {
    // Once a state is held, an error from closing the subscription no longer matters. Without one,
    // the error goes to the caller, who tells a refusal from an unreachable daemon by its case.
    if (!first) throw;
  }
  if (first) return *first;
  char seconds[32];
  // %g drops trailing zeros: a wait of 2.0 reads "within 2 s", one of 2.5 reads "within 2.5 s".
  std::snprintf(seconds, sizeof seconds, "%g", waitSeconds);
  if (timedOut && acknowledged) {
    throw StateWithheld(std::string("The daemon answered but sent no network rules within ") + seconds + " s.");
  }
  if (timedOut) {
    throw CtlError::daemonError(std::string("subscribe_network_state not acknowledged within ") + seconds + " s");
  }
  throw CtlError::daemonError("subscribe_network_state closed without delivering a payload");
}

// Emits on each call, even for an equal state; callers that want to stay quiet on repeats compare
// first.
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

// Shows or withdraws a failure reported by the daemon. troubleShown_ records that the enableFailed
// on display came from here, so the all-clear (none) turns that one back to ready and leaves a
// failure from a run or from filterWentOff alone.
void NetworkFilterFirstRunCoordinator::setFilterTrouble(const std::optional<std::string>& why) {
  if (isRunning_) return;
  using Kind = FirstRunUiState::Kind;
  if (!why) {
    if (!troubleShown_) return;
    troubleShown_ = false;
    if (uiState_.kind == Kind::enableFailed) {
      AppLog("NetworkFilterFirstRunCoordinator: the daemon says the network filter enforces the rules again");
      setUiState({Kind::ready, {}});
    }
    return;
  }
  const std::string message = "the daemon says " + *why + ".";
  // The failure is already on display: it is updated when the daemon's reason has changed, while a
  // repeat of the same reason emits nothing.
  if (troubleShown_ && uiState_.kind == Kind::enableFailed) {
    if (uiState_.message != message) setUiState(FirstRunUiState::enableFailed(message));
    return;
  }
  // A relay failure already says why the rules don't get through.
  if (uiState_.kind != Kind::ready || uiState_.relayError) return;
  AppLog("NetworkFilterFirstRunCoordinator: the network filter does not enforce the rules in force: %s", why->c_str());
  troubleShown_ = true;
  setUiState(FirstRunUiState::enableFailed(message));
}

// Leaves troubleShown_ unset, so a later all-clear from the daemon does not turn this state back
// to ready.
void NetworkFilterFirstRunCoordinator::filterWentOff(const std::string& why) {
  if (isRunning_ || uiState_.kind != FirstRunUiState::Kind::ready) return;
  AppLog("NetworkFilterFirstRunCoordinator: the network filter is no longer on: %s", why.c_str());
  setUiState(FirstRunUiState::enableFailed(why));
}

// Checks the saved configuration on the worker, behind a run already queued there, and answers on
// the object's thread. Without a filterOffReason step the filter counts as on. The answer is given
// even when filterWentOff ignores the news because a run has started or the state is not ready.
void NetworkFilterFirstRunCoordinator::confirmFilterOn(std::function<void(bool on)> answer) {
  QPointer<NetworkFilterFirstRunCoordinator> self(this);
  pool_.start([this, self, answer = std::move(answer)] {
    const std::optional<std::string> off =
        steps_.filterOffReason ? steps_.filterOffReason() : std::optional<std::string>(std::nullopt);
    QMetaObject::invokeMethod(
        this,
        [self, off, answer] {
          if (!self) return;
          if (off) self->filterWentOff(*off);
          if (answer) answer(!off);
        },
        Qt::QueuedConnection);
  });
}

// A call during a run is rejected and its done is not called. Otherwise done runs on the object's
// thread after the new state has been published, and not at all if the object is gone by then.
void NetworkFilterFirstRunCoordinator::runFirstRun(std::function<void()> done) {
  if (isRunning_) {
    AppLog("NetworkFilterFirstRunCoordinator: runFirstRun() reentry rejected \u2014 already in progress");
    return;
  }
  isRunning_ = true;
  troubleShown_ = false;
  setUiState({FirstRunUiState::Kind::inProgress, {}});
  QPointer<NetworkFilterFirstRunCoordinator> self(this);
  // The relay is copied here, on the caller's thread, so the worker does not read relay_ while it
  // may be changing. It is paused before runSteps because that opens a subscription of its own and
  // the daemon serves one at a time.
  pool_.start([this, self, done = std::move(done), relay = relay_] {
    if (relay.pause) relay.pause();
    FirstRunUiState outcome = runSteps();
    if (relay.resume) relay.resume();
    QMetaObject::invokeMethod(
        this,
        [self, outcome, done] {
          if (!self) return;
          // Cleared before the state is published, so that a slot reacting to the signal can start
          // another run without being rejected.
          self->isRunning_ = false;
          self->setUiState(outcome);
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

namespace {

// Why a daemon that answered sent no state, in the user's words.
std::string SubscriptionRefusalSentence(const CtlError& e) {
  // Recognised by the daemon's exact wording. Should that text change, the refusal falls through
  // to the general sentence below.
  if (e.message() == "subscribe_network_state already subscribed") {
    return "Another program is receiving the network rules from the Orvane service, which sends them to one "
           "program at a time. Quit that program, then Retry.";
  }
  return FailureSentence(e, FailedAttempt::read);
}

}  // namespace

// On the worker: the steps of one run, ending in its outcome.
FirstRunUiState NetworkFilterFirstRunCoordinator::runSteps() {
  using Kind = FirstRunUiState::Kind;
  // A filter that could not be switched off does not stop the setup, so the error is logged and
  // the run goes on.
  try {
    steps_.preflightDisable();
  } catch (const std::exception& e) {
    AppLog("NetworkFilterFirstRunCoordinator: preflight failed (non-fatal): %s", e.what());
  }

  const Limits& limits = steps_.limits;
  // The clock starts after the preflight, so time spent there does not shorten the wait for the
  // daemon.
  const double start = steps_.clock->now();
  std::string payload;
  for (;;) {
    // The last attempt's answer: a daemon that held its state back, or none.
    std::optional<std::string> withheld;
    // A daemon that answered with a refusal is there: what it said, not
    // "unreachable" (another program holding its one subscription, say).
    std::optional<std::string> refused;
    // Each attempt starts with both reasons empty, so the outcome rests on the last attempt alone:
    // a daemon that refused earlier and has since gone away is reported as unreachable. Errors
    // other than a withheld state or a daemon error leave both empty.
    try {
      payload = steps_.firstSubscribeMessage(limits.firstStateWait);
      break;
    } catch (const StateWithheld& e) {
      withheld = e.what();
    } catch (const CtlError& e) {
      if (e.errorCase() == CtlError::Case::daemonError) refused = SubscriptionRefusalSentence(e);
    } catch (const std::exception&) {
    }
    const double elapsed = steps_.clock->now() - start;
    // Tested after an attempt, so at least one is made even with a totalTimeout of zero, and a
    // cancelled run leaves here instead of sleeping again.
    if (elapsed > limits.totalTimeout || steps_.cancel.isCancelled()) {
      if (withheld) {
        // The daemon is there: its status says why it holds the state back.
        const std::optional<std::string> why = steps_.heldStateReason ? steps_.heldStateReason() : std::nullopt;
        const std::string message = why ? *why : *withheld;
        AppLog("NetworkFilterFirstRunCoordinator: no network state from the daemon after %.1fs; aborting: %s",
               limits.totalTimeout, message.c_str());
        return FirstRunUiState::noStateFromDaemon(message);
      }
      if (refused) {
        AppLog("NetworkFilterFirstRunCoordinator: the daemon refused the network state after %.1fs; aborting: %s",
               limits.totalTimeout, refused->c_str());
        return FirstRunUiState::noStateFromDaemon(*refused);
      }
      AppLog("NetworkFilterFirstRunCoordinator: daemon unreachable after %.1fs; aborting", limits.totalTimeout);
      // The empty message matters: the banner shows its "daemon unreachable" row for it, and would
      // show a non-empty one as the reason the daemon sent nothing.
      return {Kind::daemonUnreachable, {}};
    }
    // The delay is cut to the time that is left: with a totalTimeout of 30, 29 elapsed and a draw
    // of 2, it sleeps 1. One more attempt follows that sleep, so a run can exceed totalTimeout by
    // about one firstStateWait.
    const double delay =
        std::min(steps_.drawJitter(limits.jitterLow, limits.jitterHigh), limits.totalTimeout - elapsed);
    if (delay > 0) steps_.clock->sleep(delay, steps_.cancel);
  }

  try {
    // The configuration is saved with the first state before activation is requested, and a failed
    // save ends the run before the user could be asked to approve anything.
    steps_.prepareForActivation(payload);
  } catch (const std::exception& e) {
    AppLog("NetworkFilterFirstRunCoordinator: prepareForActivation failed: %s", e.what());
    return FirstRunUiState::enableFailed(FilterNotOn("Orvane couldn't save the filter's settings."));
  }

  // Blocks the worker for up to the deadline. Approval is the one result that goes on to the last
  // step; the others end the run here with a state of their own.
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
      return FirstRunUiState::enableFailed(ActivationSentence(result.kind));
    }
    case NetfilterActivationResult::Kind::timedOut:
      AppLog("NetworkFilterFirstRunCoordinator: activation timed out after %.0fs", kActivationDeadline);
      return {Kind::activationTimeout, kActivationTimedOutReason, {}};
    case NetfilterActivationResult::Kind::failed:
      AppLog("NetworkFilterFirstRunCoordinator: activation failed: %s", result.error.description.c_str());
      return FirstRunUiState::enableFailed(ActivationSentence(result.kind));
  }

  try {
    // Comes last, since the saved configuration is switched on once its extension has been
    // approved. A configuration that went missing or became foreign in the meantime throws here
    // and gets its own sentence from EnableSentence.
    steps_.enableFilter();
  } catch (const std::exception& e) {
    AppLog("NetworkFilterFirstRunCoordinator: enableFilter failed: %s", e.what());
    return FirstRunUiState::enableFailed(EnableSentence(e));
  }
  return {Kind::ready, {}};
}

}  // namespace vantorell::menu
