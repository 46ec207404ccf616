/*
 * Decides whether the first-run wizard opens by itself, at most once per coordinator. A tick
 * checks the inputs, asks for the saved policy's version on a one-thread pool, and has the answer
 * posted back to the object's thread, where the inputs are checked again before opening. fetching_
 * keeps fetches from overlapping, and finished_, once set, stays set and ends the timer. The
 * worker touches neither flag; it only fetches and posts.
 */
#include "VantorellMenu/Onboarding/OnboardingCoordinator.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Onboarding/SetupState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"

namespace vantorell::menu {

OnboardingCoordinator::OnboardingCoordinator(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  pool_.setMaxThreadCount(1);
  timer_.setInterval(deps_.tickIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

OnboardingCoordinator::~OnboardingCoordinator() {
  timer_.stop();
  pool_.waitForDone();
}

void OnboardingCoordinator::start() {
  if (started_) return;
  started_ = true;
  timer_.start();
  // QTimer first fires after a full interval, so the first check is made here at once.
  tick();
}

// Not a pure test: a done onboarding also sets finished_, which both callers look at afterwards to
// stop the timer.
bool OnboardingCoordinator::inputsAllow(const OnboardingInputs& inputs) {
  if (inputs.onboardingDone) {
    finished_ = true;
    return false;
  }
  if (inputs.edition != Edition::personal || !inputs.daemonReachable || !inputs.gateOpen) return false;
  // No status counts as fine; one that is present must be "ok".
  return !inputs.localPolicyStatus || *inputs.localPolicyStatus == "ok";
}

void OnboardingCoordinator::tick(std::function<void()> done) {
  auto complete = [&done] {
    if (done) done();
  };
  if (finished_ || fetching_ || !inputsAllow(deps_.inputs())) {
    if (finished_) timer_.stop();
    return complete();
  }
  fetching_ = true;
  QPointer<OnboardingCoordinator> self(this);
  FetchVersion fetch = deps_.fetchVersion;
  pool_.start([self, fetch, done = std::move(done)] {
    std::optional<int64_t> version;
    try {
      version = fetch();
    } catch (const std::exception&) {
      version.reset();  // the next tick asks again
    }
    // The destructor waits for the worker, so the object still exists here; if it goes before the
    // queued call runs, Qt drops the call and done is not run.
    QMetaObject::invokeMethod(
        self.data(),
        [self, version, done] {
          if (self) self->afterFetch(version);
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

void OnboardingCoordinator::afterFetch(std::optional<int64_t> version) {
  fetching_ = false;
  if (!version || finished_) return;
  if (*version >= 1) {
    // A saved policy: the user is never offered the wizard automatically.
    finished_ = true;
  } else if (inputsAllow(deps_.inputs()) && *version == 0) {
    // Set before open_(), so a tick that runs while it is opening returns early instead of
    // offering a second wizard.
    finished_ = true;
    AppLog("Onboarding: opening the first-run wizard");
    open_();
  }
  if (finished_) timer_.stop();
}

OnboardingInputs OnboardingCoordinator::liveInputs(const StatusViewModel& status, const SystemExtensionState& extension,
                                                   const NetworkFilterFirstRunCoordinator& netFilter,
                                                   const PreferencesStore& prefs) {
  const std::optional<DaemonStatus>& reply = status.status();
  const ProtectionState protection = status.protection();
  const Edition edition = status.currentEdition();
  const SetupStepSet steps =
      SetupState::compute(extension.status(), extension.rebootRequired(), protection, netFilter.uiState(),
                          reply ? reply->setupReason : std::nullopt, edition);
  OnboardingInputs in;
  in.edition = edition;
  in.daemonReachable = status.health() == DaemonHealth::healthy;
  in.gateOpen = steps.gateOpen;
  in.localPolicyStatus = reply ? reply->localPolicyStatus : std::nullopt;
  in.onboardingDone = prefs.onboardingDone();
  return in;
}

OnboardingCoordinator::FetchVersion OnboardingCoordinator::versionFetcher(std::string socketPath) {
  return [socketPath = std::move(socketPath)]() -> std::optional<int64_t> {
    CtlClient client(socketPath);
    // For example, a refusal carrying version 3 returns 3, which afterFetch takes as a saved
    // policy; an error without a version is thrown on.
    try {
      return client.getLocalPolicy().version;
    } catch (const CtlError& e) {
      // A saved policy the daemon would not send was still saved: its version counts.
      if (e.refusal() && e.refusal()->version) return e.refusal()->version;
      throw;
    }
  };
}

}  // namespace vantorell::menu
