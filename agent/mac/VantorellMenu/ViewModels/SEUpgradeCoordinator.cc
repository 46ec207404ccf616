/*
 * Compares the running daemon's version with the bundled one and requests a replacement when the
 * daemon is older. A check starts on the pool, where the version is fetched, and returns to the
 * coordinator's thread to be decided. Only an older daemon leads to a second pool job, the
 * approval probe, and then perhaps to a request. The request's answers come through the delegate,
 * which queues them to the same thread, so state, pending request and mismatch flag are changed
 * there without a lock.
 */
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"

#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Updates/SemverCompare.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "platform/system_extensions/linux_extension_manager.h"

namespace vantorell::menu {
namespace {

// Answers whether a properties answer lists an entry awaiting approval;
// false on failure or after 5 s without an answer.
class ApprovalProbe final : public mac::SystemExtensionRequestDelegate {
 public:
  mac::ReplacementAction actionForReplacing(const mac::SystemExtensionRequest&, const mac::SystemExtensionProperties&,
                                            const mac::SystemExtensionProperties&) override {
    // The probe only reads properties, so it declines any replacement it might be asked about.
    return mac::ReplacementAction::cancel;
  }
  void needsUserApproval(const mac::SystemExtensionRequest&) override {}
  void didFinish(const mac::SystemExtensionRequest&, long) override {}
  void didFail(const mac::SystemExtensionRequest&, const mac::SystemExtensionError&) override { resumeOnce(false); }
  void foundProperties(const mac::SystemExtensionRequest&,
                       const std::vector<mac::SystemExtensionProperties>& properties) override {
    bool waiting = false;
    for (const auto& p : properties) waiting |= p.isAwaitingUserApproval;
    resumeOnce(waiting);
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate catches an answer that came before the wait began and ignores spurious
    // wake-ups. On a timeout no answer is set, which reads as false.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return answer_.has_value(); });
    return answer_.value_or(false);
  }

 private:
  void resumeOnce(bool value) {
    std::lock_guard<std::mutex> lock(mu_);
    // The first answer wins; a later failure cannot overwrite it.
    if (!answer_) answer_ = value;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> answer_;
};

}  // namespace

// Hands the replacement request's answers to the coordinator on its thread.
class SEUpgradeCoordinator::Delegate final : public mac::SystemExtensionRequestDelegate {
 public:
  explicit Delegate(SEUpgradeCoordinator* owner) : owner_(owner) {}
  void detach() {
    // Shares the lock with post, so once this returns no delegate call is still using the owner
    // pointer.
    std::lock_guard<std::mutex> lock(mu_);
    owner_ = nullptr;
  }
  mac::ReplacementAction actionForReplacing(const mac::SystemExtensionRequest&, const mac::SystemExtensionProperties&,
                                            const mac::SystemExtensionProperties&) override {
    return mac::ReplacementAction::replace;
  }
  void needsUserApproval(const mac::SystemExtensionRequest&) override {
    AppLog("SEUpgradeCoordinator: SE replacement needs user approval");
  }
  void didFinish(const mac::SystemExtensionRequest&, long result) override {
    post([result](SEUpgradeCoordinator* c) { c->onFinished(result); });
  }
  void didFail(const mac::SystemExtensionRequest&, const mac::SystemExtensionError& error) override {
    post([error](SEUpgradeCoordinator* c) { c->onFailed(error); });
  }

 private:
  template <typename F>
  void post(F work) {
    // Held until the call is queued, so the owner cannot finish detaching, and so be destroyed, in
    // between. The QPointer covers the time after that, when the call waits in the event queue.
    std::lock_guard<std::mutex> lock(mu_);
    if (!owner_) return;
    QPointer<SEUpgradeCoordinator> target(owner_);
    QMetaObject::invokeMethod(
        owner_, [target, work] { if (target) work(target.data()); }, Qt::QueuedConnection);
  }
  std::mutex mu_;
  SEUpgradeCoordinator* owner_;
};

const char* SEUpgradeCoordinator::stateName(State state) {
  switch (state) {
    case State::daemonUnreachable: return "daemonUnreachable";
    case State::equal: return "equal";
    case State::mismatchNoPending: return "mismatchNoPending";
    case State::mismatchPending: return "mismatchPending";
    case State::rollbackDetected: return "rollbackDetected";
  }
  return "equal";
}

std::optional<std::string> SEUpgradeCoordinator::bundledSEVersion() {
  std::string version = mac::CarriedDaemonExtensionVersion();
  if (version.empty()) return std::nullopt;
  return version;
}

SEUpgradeCoordinator::Deps SEUpgradeCoordinator::productionDeps(
    const std::string& socketPath, std::shared_ptr<mac::SystemExtensionManager> manager,
    std::function<void(const std::string&)> cleanupAfterInstall) {
  Deps d;
  d.runningVersion = [socketPath]() -> std::optional<std::string> {
    try {
      DaemonStatus s = DaemonStatus::decodeReply(CtlClient(socketPath).send(CtlRequest{"status", {}}));
      // An empty text means the daemon answered without a version; none is kept for a failed
      // exchange. The decision treats the two differently.
      return s.daemonVersion.value_or("");
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  d.activationSubmitter = [manager](std::shared_ptr<mac::SystemExtensionRequest> r) { manager->submit(std::move(r)); };
  d.inFlightProbe = [manager] {
    auto probe = std::make_shared<ApprovalProbe>();
    auto request = mac::SystemExtensionRequest::properties(mac::kDaemonExtensionIdentifier);
    request->setDelegate(probe);
    manager->submit(request);
    // Blocks for up to 5 seconds, so this must be called from the pool and not the GUI thread.
    return probe->wait();
  };
  d.bundledVersion = [] { return bundledSEVersion(); };
  d.cleanupAfterInstall = std::move(cleanupAfterInstall);
  return d;
}

SEUpgradeCoordinator::SEUpgradeCoordinator(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), delegate_(std::make_shared<Delegate>(this)) {
  // One thread makes version fetches and probes run one after another, never side by side.
  pool_.setMaxThreadCount(1);
}

SEUpgradeCoordinator::~SEUpgradeCoordinator() {
  // Detach first, so that late answers from a delegate still held elsewhere are dropped. Then
  // wait, because pool jobs read deps_ through a raw pointer to this object; a running probe can
  // hold the destructor for its full timeout.
  delegate_->detach();
  pool_.waitForDone();
}

void SEUpgradeCoordinator::setState(State state) {
  state_ = state;
  emit stateChanged();
}

void SEUpgradeCoordinator::checkAndUpgrade(std::function<void()> done) {
  QPointer<SEUpgradeCoordinator> self(this);
  pool_.start([this, self, done = std::move(done)] {
    std::optional<std::string> running = deps_.runningVersion();
    QMetaObject::invokeMethod(
        this, [self, running, done] { if (self) self->decide(running, done); }, Qt::QueuedConnection);
  });
}

void SEUpgradeCoordinator::decide(std::optional<std::string> running, std::function<void()> done) {
  const std::optional<std::string> bundled = deps_.bundledVersion();
  if (!bundled || !running) {
    setState(State::daemonUnreachable);
    if (done) done();
    return;
  }
  // A daemon without a version counts as the oldest: against a bundled "1.2.0" it compares as
  // lower and goes on to the upgrade path.
  const std::string version = running->empty() ? "0.0.0" : *running;
  const int order = semverCompare(version, *bundled);
  if (order > 0) {
    setState(State::rollbackDetected);
    AppLog("SEUpgradeCoordinator: running daemon (%s) is newer than bundled SE (%s) \u2014 unusual", version.c_str(),
           bundled->c_str());
    if (done) done();
    return;
  }
  if (order == 0) {
    setState(State::equal);
    // Cleanup runs only if an earlier check saw an older daemon, and clearing the flag keeps later
    // equal checks from repeating it.
    if (hasObservedMismatch_) {
      if (deps_.cleanupAfterInstall) deps_.cleanupAfterInstall(version);
      hasObservedMismatch_ = false;
    }
    if (done) done();
    return;
  }
  // The daemon is older: ask whether a request already waits for approval.
  QPointer<SEUpgradeCoordinator> self(this);
  pool_.start([this, self, done] {
    // Without a probe, nothing is taken to be waiting.
    const bool waiting = deps_.inFlightProbe ? deps_.inFlightProbe() : false;
    QMetaObject::invokeMethod(
        this,
        [self, waiting, done] {
          if (!self) return;
          if (waiting) {
            self->setState(State::mismatchPending);
            // When the state is already pending, nothing is submitted again, even if the probe
            // finds no waiting entry.
            AppLog("SEUpgradeCoordinator: existing in-flight activation request found \u2014 not resubmitting");
          } else if (self->state_ != State::mismatchPending) {
            // One step: observers settle on mismatchPending.
            self->state_ = State::mismatchNoPending;
            self->submitActivationRequest();
            self->setState(State::mismatchPending);
          }
          self->hasObservedMismatch_ = true;
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

void SEUpgradeCoordinator::submitActivationRequest() {
  // A request stays here until it finishes or fails, which limits the coordinator to one at a
  // time.
  if (pendingActivationRequest_) return;
  pendingActivationRequest_ = mac::SystemExtensionRequest::activation(mac::kDaemonExtensionIdentifier);
  // Set before submitting, so that no answer can come while the request has no delegate.
  pendingActivationRequest_->setDelegate(delegate_);
  deps_.activationSubmitter(pendingActivationRequest_);
  AppLog("SEUpgradeCoordinator: submitted activationRequest for SE upgrade");
}

void SEUpgradeCoordinator::fireCleanupAfterDelegateInstall() {
  if (!deps_.cleanupAfterInstall) return;
  const std::optional<std::string> bundled = deps_.bundledVersion();
  if (!bundled) {
    AppLog("SEUpgradeCoordinator: cleanup skipped \u2014 bundled SE version unreadable");
    return;
  }
  deps_.cleanupAfterInstall(*bundled);
  // Cleared only once cleanup has run. If the bundled version was unreadable, the flag stays set
  // and a later equal check can still clean up.
  hasObservedMismatch_ = false;
}

void SEUpgradeCoordinator::onFinished(long result) {
  // Released whatever the result, or no further request could be submitted.
  pendingActivationRequest_.reset();
  if (result == static_cast<long>(mac::SystemExtensionResult::completed)) {
    setState(State::equal);
    AppLog("SEUpgradeCoordinator: SE replacement completed successfully");
    fireCleanupAfterDelegateInstall();
  } else if (result == static_cast<long>(mac::SystemExtensionResult::willCompleteAfterReboot)) {
    // The state is left as it was, since the replacement is not complete before the reboot.
    AppLog("SEUpgradeCoordinator: SE replacement will complete after reboot");
    fireCleanupAfterDelegateInstall();
  } else {
    AppLog("SEUpgradeCoordinator: SE replacement finished with unknown result %ld", result);
  }
}

void SEUpgradeCoordinator::onFailed(const mac::SystemExtensionError& error) {
  pendingActivationRequest_.reset();
  // Leaving the pending state lets the next check submit again.
  setState(State::mismatchNoPending);
  AppLog("SEUpgradeCoordinator: activationRequest failed: %s", error.text().c_str());
}

}  // namespace vantorell::menu
