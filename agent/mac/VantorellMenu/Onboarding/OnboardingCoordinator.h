// Decides when the application opens the first-run wizard by itself: every
// 2 seconds it looks whether a personal installation has finished its setup
// (setup gate open, daemon healthy, rules file fine) but never saved a local
// policy (stored version 0), and then opens the wizard once. It stops for
// good once it opened the wizard, once onboarding is marked done, or once a
// saved policy (version 1 or more) is found.
//
// GUI thread. The version request blocks, so it runs on the coordinator's own
// pool and comes back as a queued call; the inputs are read again after it.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/Edition.h"

namespace vantorell::menu {

class NetworkFilterFirstRunCoordinator;
class PreferencesStore;
class StatusViewModel;
class SystemExtensionState;

struct OnboardingInputs {
  Edition edition = Edition::unknown;
  bool daemonReachable = false;                   // the status poll is healthy
  bool gateOpen = false;                          // the setup checklist's gate
  // "ok", "missing", "invalid", "damaged", "too_large", "over_bound", "unreadable_destination";
  // none without a status.
  std::optional<std::string> localPolicyStatus;
  bool onboardingDone = false;
  friend bool operator==(const OnboardingInputs&, const OnboardingInputs&) = default;
};

class OnboardingCoordinator : public QObject {
  Q_OBJECT

 public:
  // The stored local-policy version; none when the request failed.
  using FetchVersion = std::function<std::optional<int64_t>()>;

  struct Deps {
    std::function<OnboardingInputs()> inputs;
    FetchVersion fetchVersion;  // blocking; runs off the GUI thread
    int tickIntervalMs = 2000;
  };

  explicit OnboardingCoordinator(Deps deps, QObject* parent = nullptr);
  ~OnboardingCoordinator() override;

  // Opens the wizard; does nothing until set.
  void setOpen(std::function<void()> open) { open_ = std::move(open); }

  // Starts the loop (the first tick at once); a second call does nothing.
  void start();
  bool isStarted() const { return started_; }
  bool finished() const { return finished_; }

  // One decision step; `done` runs on the GUI thread when it is over. A tick
  // while another waits for its version answer does nothing.
  void tick(std::function<void()> done = {});

  // The inputs from the application's shared models.
  static OnboardingInputs liveInputs(const StatusViewModel& status, const SystemExtensionState& extension,
                                     const NetworkFilterFirstRunCoordinator& netFilter, const PreferencesStore& prefs);
  // "get_local_policy" over a new connection to `socketPath`; its version.
  static FetchVersion versionFetcher(std::string socketPath);

 private:
  // Steps that stop the tick before or after the request: true when the
  // inputs allow going on (may set finished_).
  bool inputsAllow(const OnboardingInputs& inputs);
  void afterFetch(std::optional<int64_t> version);

  Deps deps_;
  std::function<void()> open_ = [] {};
  bool started_ = false;
  bool finished_ = false;
  bool fetching_ = false;
  QTimer timer_;
  // Last member: destroyed first, after the destructor has waited for it.
  QThreadPool pool_;
};

}  // namespace vantorell::menu
