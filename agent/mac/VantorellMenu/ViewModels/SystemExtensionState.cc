/*
 * Follows whether the daemon's system extension is activated, using two sources: answers to
 * requests sent to the extension manager, and the listing printed by a command-line tool. Both
 * arrive as queued calls on the state's own thread and end in setStatus, which also starts or
 * stops the polling timer. Because answers can arrive late and out of order, hasObservedActivated_
 * remembers that activation was once seen, and each properties request notes whether it was sent
 * after that. Older or weaker evidence then cannot take back an activated status.
 */
#include "VantorellMenu/ViewModels/SystemExtensionState.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <mutex>

#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/Utilities/BundledTool.h"
#include "VantorellMenu/Utilities/ChildProcess.h"
#include "platform/system_extensions/linux_extension_manager.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

// Folds only the letters A to Z; other bytes must match exactly, so the result does not depend on
// the locale.
bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
  auto lower = [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(static_cast<unsigned char>(a)) ==
                                                  lower(static_cast<unsigned char>(b)); }) != text.end();
}

}  // namespace

// Receives the platform's answers on whatever thread it gives them and
// hands them to the state on its own thread; once the state is gone the
// answers go nowhere.
class SystemExtensionState::Delegate final : public mac::SystemExtensionRequestDelegate {
 public:
  explicit Delegate(SystemExtensionState* owner) : owner_(owner) {}

  // Shares the mutex with post(): once this returns, no post is halfway through using the owner,
  // and later ones find null and give up.
  void detach() {
    std::lock_guard<std::mutex> lock(mu_);
    owner_ = nullptr;
  }

  mac::ReplacementAction actionForReplacing(const mac::SystemExtensionRequest&, const mac::SystemExtensionProperties&,
                                            const mac::SystemExtensionProperties&) override {
    // Whatever the two versions are, the extension already installed gives way to the new one.
    return mac::ReplacementAction::replace;
  }
  void needsUserApproval(const mac::SystemExtensionRequest&) override {
    post([](SystemExtensionState* s) { s->onNeedsApproval(); });
  }
  void didFinish(const mac::SystemExtensionRequest& request, long result) override {
    post([r = &request, result](SystemExtensionState* s) { s->onFinished(r, result); });
  }
  void didFail(const mac::SystemExtensionRequest& request, const mac::SystemExtensionError& error) override {
    post([r = &request, error](SystemExtensionState* s) { s->onFailed(r, error); });
  }
  void foundProperties(const mac::SystemExtensionRequest& request,
                       const std::vector<mac::SystemExtensionProperties>& properties) override {
    post([r = &request, properties](SystemExtensionState* s) { s->onFoundProperties(r, properties); });
  }

 private:
  // The request pointer is compared only, never followed: the state keeps
  // its requests alive until their answer was handled.
  template <typename F>
  void post(F work) {
    // Held until the call is queued, so the owner's destructor, which goes through detach(),
    // cannot get ahead in between.
    std::lock_guard<std::mutex> lock(mu_);
    if (!owner_) return;
    QPointer<SystemExtensionState> target(owner_);
    // Queued even when the answer comes on the state's own thread, so an answer given inside
    // submit() is handled only after the submitting method has returned. The pointer is tested
    // again because the state may be gone by then.
    QMetaObject::invokeMethod(
        owner_, [target, work] { if (target) work(target.data()); }, Qt::QueuedConnection);
  }

  std::mutex mu_;
  SystemExtensionState* owner_;
};

SystemExtensionState::SystemExtensionState(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), delegate_(std::make_shared<Delegate>(this)) {
  // With one thread, tool runs follow one another and do not overlap.
  pool_.setMaxThreadCount(1);
  pollTimer_.setInterval(deps_.pollIntervalMs);
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    if (shouldPoll()) {
      refresh();
    } else {
      pollTimer_.stop();
    }
  });
}

SystemExtensionState::~SystemExtensionState() {
  // Cut off the delegate first so that no new answers are queued, then wait for a tool run still
  // under way.
  delegate_->detach();
  pool_.waitForDone();
}

void SystemExtensionState::setStatus(Status status) {
  status_ = std::move(status);
  // Nothing here clears this flag again; the methods below use it to turn down late answers.
  if (status_.kind == Status::Kind::activated) hasObservedActivated_ = true;
  if (shouldPoll()) {
    // Starting a running QTimer begins its interval again, so without this test frequent status
    // updates could keep putting off the next poll.
    if (!pollTimer_.isActive()) pollTimer_.start();
  } else {
    pollTimer_.stop();
  }
  emit changed();
}

void SystemExtensionState::setRebootRequired(bool value) {
  rebootRequired_ = value;
  emit changed();
}

// A failed status is polled too, so an extension that becomes active later is still noticed.
bool SystemExtensionState::shouldPoll() const {
  return status_.kind != Status::Kind::activated && status_.kind != Status::Kind::uninstalling;
}

void SystemExtensionState::requestActivation() {
  // One activation at a time: further calls do nothing until handleResult or handleError clears
  // the pending request.
  if (pendingRequest_) return;
  pendingRequest_ = mac::SystemExtensionRequest::activation(mac::kDaemonExtensionIdentifier);
  pendingRequest_->setDelegate(delegate_);
  setStatus({Status::Kind::activationPending, {}});
  deps_.manager->submit(pendingRequest_);
}

void SystemExtensionState::refresh() {
  auto request = mac::SystemExtensionRequest::properties(mac::kDaemonExtensionIdentifier);
  request->setDelegate(delegate_);
  // Stored before submitting, so the answer finds its entry. The flag is the value at sending: a
  // request sent before activation keeps false, and if it answers after activation with an empty
  // list, that answer is ignored.
  pendingPropertiesRequests_.push_back({request, hasObservedActivated_});
  deps_.manager->submit(request);

  if (!deps_.runSystemextensionsctl) return;
  QPointer<SystemExtensionState> self(this);
  pool_.start([self, runner = deps_.runSystemextensionsctl] {
    const auto verdict = readSystemextensionsctlStatus(runner);
    // No verdict means the tool failed or said nothing useful, and the status stays as it is.
    if (!verdict || !self) return;
    QMetaObject::invokeMethod(
        self.data(), [self, v = *verdict] { if (self) self->applyCommandLineStatus(v); }, Qt::QueuedConnection);
  });
}

void SystemExtensionState::onNeedsApproval() {
  if (!hasObservedActivated_) setStatus({Status::Kind::activationPending, {}});
}

void SystemExtensionState::onFinished(const mac::SystemExtensionRequest* request, long result) {
  // Only the activation request is held in pendingRequest_; an answer to any other request is
  // taken to belong to a properties request.
  if (pendingRequest_ && pendingRequest_.get() == request) {
    handleResult(result);
  } else {
    releasePropertiesRequest(request);
  }
}

void SystemExtensionState::onFailed(const mac::SystemExtensionRequest* request, const mac::SystemExtensionError& error) {
  if (pendingRequest_ && pendingRequest_.get() == request) {
    handleError(error);
  } else {
    // A failed refresh says nothing about the extension, so the status is not changed.
    releasePropertiesRequest(request);
    AppLog("VantorellMenu: SystemExtension properties refresh failed: %s", error.text().c_str());
  }
}

void SystemExtensionState::onFoundProperties(const mac::SystemExtensionRequest* request,
                                             const std::vector<mac::SystemExtensionProperties>& properties) {
  const bool current = releasePropertiesRequest(request);
  if (properties.empty()) {
    // An empty answer means not activated, but once activation was seen it is believed only from a
    // request sent after that.
    if (!hasObservedActivated_ || current) setStatus({Status::Kind::notActivated, {}});
    return;
  }
  // Several copies may be reported; an enabled one decides, otherwise the first, which exists
  // because the empty case has returned.
  auto chosen = std::find_if(properties.begin(), properties.end(), [](const auto& p) { return p.isEnabled; });
  if (chosen == properties.end()) chosen = properties.begin();
  applyView(SystemExtensionPropertiesAdapter(*chosen), current);
}

void SystemExtensionState::handleResult(long result) {
  // Cleared before the signals below, so a slot that reacts to changed() can request activation
  // again.
  pendingRequest_.reset();
  if (result == static_cast<long>(mac::SystemExtensionResult::completed)) {
    setRebootRequired(false);
    setStatus({Status::Kind::activated, {}});
  } else if (result == static_cast<long>(mac::SystemExtensionResult::willCompleteAfterReboot)) {
    setRebootRequired(true);
    // An extension already seen active keeps that status and only gains the reboot notice.
    if (!hasObservedActivated_) setStatus({Status::Kind::activationPending, {}});
  } else if (!hasObservedActivated_) {
    setStatus({Status::Kind::activationPending, {}});
  }
}

void SystemExtensionState::handleError(const mac::SystemExtensionError& error) {
  pendingRequest_.reset();
  if (hasObservedActivated_) {
    AppLog("VantorellMenu: ignoring stale activation error after activated: %s", error.text().c_str());
    return;
  }
  setStatus({Status::Kind::failed, error});
}

// The order of the tests matters. Uninstalling is accepted even from an old request; after that, a
// request sent before activation was seen is ignored, and only then do enabled, awaiting approval
// and neither decide.
void SystemExtensionState::applyView(const SystemExtensionStateView& view, bool current) {
  if (view.isUninstalling()) {
    setStatus({Status::Kind::uninstalling, {}});
  } else if (hasObservedActivated_ && !current) {
    return;
  } else if (view.isEnabled()) {
    setRebootRequired(false);
    setStatus({Status::Kind::activated, {}});
  } else if (view.isAwaitingUserApproval()) {
    setStatus({Status::Kind::activationPending, {}});
  } else {
    setStatus({Status::Kind::notActivated, {}});
  }
}

// Drops the stored request and tells whether it was sent after activation was seen. An unknown or
// already released request gives false, so a second release does no harm.
bool SystemExtensionState::releasePropertiesRequest(const mac::SystemExtensionRequest* request) {
  auto& list = pendingPropertiesRequests_;
  bool afterActivated = false;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const PropertiesRequest& r) {
                              if (r.request.get() != request) return false;
                              afterActivated = r.afterActivated;
                              return true;
                            }),
             list.end());
  return afterActivated;
}

std::optional<SystemExtensionState::CommandLineStatus> SystemExtensionState::commandLineStatus(std::string_view from) {
  bool pendingSeen = false;
  bool uninstallingSeen = false;
  size_t start = 0;
  // The last line needs no newline: for "ab", end is 2 and start becomes 3, past the size of 2,
  // which ends the loop.
  while (start <= from.size()) {
    size_t end = from.find('\n', start);
    if (end == std::string_view::npos) end = from.size();
    const std::string_view line = from.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.find(mac::kDaemonExtensionIdentifier) == std::string_view::npos) continue;
    if (line.find("[activated enabled]") != std::string_view::npos) return CommandLineStatus::activated;
    // Tested before "waiting", since a line such as "waiting to uninstall" holds both words and
    // means removal.
    if (ContainsIgnoringCase(line, "uninstal")) {
      uninstallingSeen = true;
      continue;
    }
    if (ContainsIgnoringCase(line, "waiting") || ContainsIgnoringCase(line, "approval")) pendingSeen = true;
  }
  // Pending outranks uninstalling: when one copy is being removed while another awaits approval,
  // the answer is activationPending.
  if (pendingSeen) return CommandLineStatus::activationPending;
  if (uninstallingSeen) return CommandLineStatus::uninstalling;
  return std::nullopt;
}

std::optional<SystemExtensionState::CommandLineStatus> SystemExtensionState::readSystemextensionsctlStatus(
    const ToolRunner& runner) {
  const ToolRun run = runner();
  if (!run.started) {
    AppLog("VantorellMenu: systemextensionsctl fallback failed to start: %s", run.startError.c_str());
    return std::nullopt;
  }
  if (run.exitStatus != 0) {
    AppLog("VantorellMenu: systemextensionsctl fallback exited with %d", run.exitStatus);
    return std::nullopt;
  }
  // Output that is not valid UTF-8 is treated as no verdict and is not searched.
  if (!json::IsValidUtf8(run.standardOutput)) return std::nullopt;
  return commandLineStatus(run.standardOutput);
}

// Activated and uninstalling are taken as they come, but pending cannot replace an activation
// already seen.
void SystemExtensionState::applyCommandLineStatus(CommandLineStatus verdict) {
  switch (verdict) {
    case CommandLineStatus::activated: setStatus({Status::Kind::activated, {}}); break;
    case CommandLineStatus::activationPending:
      if (!hasObservedActivated_) setStatus({Status::Kind::activationPending, {}});
      break;
    case CommandLineStatus::uninstalling: setStatus({Status::Kind::uninstalling, {}}); break;
  }
}

}  // namespace vantorell::menu

namespace vantorell::menu {

std::string SystemExtensionState::systemextensionsctlPath() { return BundledToolPath("systemextensionsctl"); }

SystemExtensionState::Deps SystemExtensionState::productionDeps() {
  Deps deps;
  deps.manager = std::make_shared<mac::LinuxSystemExtensionManager>(mac::LinuxSystemExtensionManager::DefaultComponents());
  // The path is worked out once, when the dependencies are built, and each later run reuses it.
  deps.runSystemextensionsctl = [path = systemextensionsctlPath()] {
    const ChildProcessRun run = RunChildProcess(path, {"list"});
    return ToolRun{run.started, run.startError, run.exitStatus, run.standardOutput};
  };
  return deps;
}

}  // namespace vantorell::menu
