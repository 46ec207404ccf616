// Notices when the running daemon extension is older than the one inside
// the application bundle and submits the replacement activation request, at
// most one at a time and not while an earlier one waits for the user's
// approval. A running daemon newer than the bundle's is reported and left
// alone (a downgrade is never requested). Its `state` drives the popover's
// upgrade banner. The status fetch and the in-flight probe run on the
// coordinator's pool; the state is decided on the GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_extensions/system_extensions.h"

namespace vantorell::menu {

class SEUpgradeCoordinator : public QObject {
  Q_OBJECT

 public:
  enum class State { daemonUnreachable, equal, mismatchNoPending, mismatchPending, rollbackDetected };

  struct Deps {
    // The running daemon's version: none when no status could be had; an
    // empty text when the daemon reports none (counted as "0.0.0").
    std::function<std::optional<std::string>()> runningVersion;
    std::function<void(std::shared_ptr<mac::SystemExtensionRequest>)> activationSubmitter;
    // True when an entry of the extension waits for the user's approval.
    std::function<bool()> inFlightProbe;
    std::function<std::optional<std::string>()> bundledVersion;
    // Drops update snoozes for versions not newer than the one given;
    // empty: nothing to clean.
    std::function<void(const std::string& justInstalled)> cleanupAfterInstall;
  };

  // The daemon on `socketPath`, this platform's extension manager (its
  // properties answer stands in for the approval probe), the bundle's
  // Info.plist.
  static Deps productionDeps(const std::string& socketPath, std::shared_ptr<mac::SystemExtensionManager> manager,
                             std::function<void(const std::string&)> cleanupAfterInstall = {});
  // "CFBundleShortVersionString" of the daemon extension inside the
  // installed application bundle (under VANTORELL_ROOT), when readable.
  static std::optional<std::string> bundledSEVersion();

  explicit SEUpgradeCoordinator(Deps deps, QObject* parent = nullptr);
  ~SEUpgradeCoordinator() override;

  // One check; `done` runs on the GUI thread when it settled.
  void checkAndUpgrade(std::function<void()> done = {});

  State state() const { return state_; }
  static const char* stateName(State state);

 signals:
  void stateChanged();

 private:
  class Delegate;
  void setState(State state);
  void decide(std::optional<std::string> running, std::function<void()> done);
  void submitActivationRequest();
  void fireCleanupAfterDelegateInstall();
  void onFinished(long result);
  void onFailed(const mac::SystemExtensionError& error);

  Deps deps_;
  State state_ = State::equal;
  std::shared_ptr<mac::SystemExtensionRequest> pendingActivationRequest_;
  bool hasObservedMismatch_ = false;
  std::shared_ptr<Delegate> delegate_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
