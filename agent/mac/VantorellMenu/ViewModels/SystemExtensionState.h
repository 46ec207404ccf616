// The application's one view of the daemon's system extension
// ("com.brantova.orvane.es"): submits its activation, follows the system's
// answers and a second source (the `systemextensionsctl list` fallback), and
// publishes `status` and `rebootRequired`. Once the extension was seen
// activated, answers to properties requests made before that are stale and
// only their uninstalling moves the status; answers to requests made since
// count in full, so a refresh notices an extension disabled later. While the
// status is failed, unknown, notActivated or activationPending, a refresh
// runs every 2 seconds. GUI thread; the fallback tool runs on a pool.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_extensions/system_extensions.h"

namespace vantorell::menu {

class SystemExtensionStateView {
 public:
  virtual ~SystemExtensionStateView() = default;
  virtual bool isUninstalling() const = 0;
  virtual bool isEnabled() const = 0;
  virtual bool isAwaitingUserApproval() const = 0;
};

// One properties entry of the platform read through the view.
class SystemExtensionPropertiesAdapter final : public SystemExtensionStateView {
 public:
  explicit SystemExtensionPropertiesAdapter(mac::SystemExtensionProperties properties)
      : properties_(std::move(properties)) {}
  bool isUninstalling() const override { return properties_.isUninstalling; }
  bool isEnabled() const override { return properties_.isEnabled; }
  bool isAwaitingUserApproval() const override { return properties_.isAwaitingUserApproval; }

 private:
  mac::SystemExtensionProperties properties_;
};

class SystemExtensionState : public QObject {
  Q_OBJECT

 public:
  struct Status {
    enum class Kind { failed, unknown, notActivated, activationPending, activated, uninstalling };
    Kind kind = Kind::unknown;
    mac::SystemExtensionError error;  // failed only
    // Two failures are equal when domain and code are; descriptions don't count.
    friend bool operator==(const Status& a, const Status& b) {
      if (a.kind != b.kind) return false;
      return a.kind != Kind::failed || (a.error.domain == b.error.domain && a.error.code == b.error.code);
    }
  };

  enum class CommandLineStatus { activated, activationPending, uninstalling };

  // What one run of the fallback tool gave: not started (with the reason),
  // or an exit status and the standard output.
  struct ToolRun {
    bool started = false;
    std::string startError;
    int exitStatus = 0;
    std::string standardOutput;
  };
  using ToolRunner = std::function<ToolRun()>;

  struct Deps {
    std::shared_ptr<mac::SystemExtensionManager> manager;
    ToolRunner runSystemextensionsctl;  // runs "systemextensionsctl list"
    int pollIntervalMs = 2000;
  };

  // The platform's manager and tool of this machine.
  static Deps productionDeps();
  // Where the fallback tool is on this platform.
  static std::string systemextensionsctlPath();

  explicit SystemExtensionState(Deps deps, QObject* parent = nullptr);
  ~SystemExtensionState() override;

  // Submits an activation request unless one is in flight.
  void requestActivation();
  // One properties request and one fallback run; nothing is coalesced.
  void refresh();

  const Status& status() const { return status_; }
  // Known to need the user: the activation failed or the extension is off.
  bool isFailedOrNotActivated() const {
    return status_.kind == Status::Kind::failed || status_.kind == Status::Kind::notActivated;
  }
  bool rebootRequired() const { return rebootRequired_; }
  bool isPolling() const { return pollTimer_.isActive(); }
  size_t pendingPropertiesRequestCount() const { return pendingPropertiesRequests_.size(); }

  // The fallback's verdict on `systemextensionsctl list` output, if any.
  static std::optional<CommandLineStatus> commandLineStatus(std::string_view from);
  // Runs the tool once (through `runner`) and reads its verdict; logs a
  // failed start or a non-zero exit.
  static std::optional<CommandLineStatus> readSystemextensionsctlStatus(const ToolRunner& runner);

  // Steps the platform's answers lead to; public so the mapping can be
  // driven without the platform. `current`: the answer to a request made
  // after activation was seen, which is not stale.
  void applyView(const SystemExtensionStateView& view, bool current = false);
  void applyCommandLineStatus(CommandLineStatus verdict);

 signals:
  // Every assignment of status or rebootRequired, also of an unchanged value.
  void changed();

 private:
  class Delegate;
  friend class Delegate;

  void setStatus(Status status);
  void setRebootRequired(bool value);
  bool shouldPoll() const;
  void handleResult(long result);
  void handleError(const mac::SystemExtensionError& error);
  // True when the request was made after activation was seen.
  bool releasePropertiesRequest(const mac::SystemExtensionRequest* request);
  void onFinished(const mac::SystemExtensionRequest* request, long result);
  void onFailed(const mac::SystemExtensionRequest* request, const mac::SystemExtensionError& error);
  void onFoundProperties(const mac::SystemExtensionRequest* request,
                         const std::vector<mac::SystemExtensionProperties>& properties);
  void onNeedsApproval();

  Deps deps_;
  bool rebootRequired_ = false;
  Status status_;
  std::shared_ptr<mac::SystemExtensionRequest> pendingRequest_;
  struct PropertiesRequest {
    std::shared_ptr<mac::SystemExtensionRequest> request;
    bool afterActivated = false;
  };
  std::vector<PropertiesRequest> pendingPropertiesRequests_;
  bool hasObservedActivated_ = false;
  QTimer pollTimer_;
  std::shared_ptr<Delegate> delegate_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
