// The break-glass controller: mirrors the daemon's pause, starts and ends it
// behind the user-presence gate and the policy-write right, records every
// answered attempt in the local audit log while the user keeps it on, and
// counts down once a second while a pause runs. GUI thread; the right and
// the exchange run on the model's own pool, the prompt on the GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/BreakGlassStatus.h"

namespace vantorell::menu {

class PreferencesStore;

class BreakGlassViewModel : public QObject {
  Q_OBJECT

 public:
  struct Options {
    std::string socketPath = CtlClient::defaultSocketPath();
    // The user-presence gate; none means every prompt is unavailable.
    std::shared_ptr<AuthSession> auth;
    // The policy-write right; the process default when none.
    std::shared_ptr<AuthorizationServices> authorization;
    // bgRequireTouchID and bgAuditLog; both count as on without a store.
    PreferencesStore* prefs = nullptr;
    std::string auditLogPath = BreakGlassAuditLog::defaultPath();
    std::function<std::time_t()> now;  // wall clock of the audit entries
    int tickMilliseconds = 1000;
  };

  explicit BreakGlassViewModel(std::string socketPath = CtlClient::defaultSocketPath(), QObject* parent = nullptr);
  explicit BreakGlassViewModel(Options options, QObject* parent = nullptr);
  ~BreakGlassViewModel() override;

  const BreakGlassStatus& status() const { return status_; }
  bool adminEnabled() const { return adminEnabled_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  // The error of the last start or end that failed, kept until the user
  // closes it or the next attempt begins (a failed status read is not one).
  const std::optional<std::string>& attemptError() const { return attemptError_; }
  void dismissAttemptError();
  bool pendingRequest() const { return pendingRequest_; }
  bool countdownRunning() const { return countdown_.isActive(); }

  // Asks the daemon and publishes the answer; a failure keeps the last state
  // and sets lastError. `done` runs on the GUI thread afterwards.
  void refreshStatus(std::function<void()> done = {});
  // Start and end a pause. Nothing happens while one is in flight; `done`
  // runs on the GUI thread when the attempt is over, whatever its outcome.
  void enable(const std::string& justification, int64_t ttlSeconds, std::function<void()> done = {});
  void endNow(std::function<void()> done = {});

 signals:
  void changed();

 private:
  struct Attempt;
  void request(bool enable, const std::string& justification, int64_t ttlSeconds, std::function<void()> done);
  void finishAttempt(const Attempt& attempt, std::function<void()> done);
  void recordAuditIfEnabled(bool enable, const std::string& justification, int64_t ttlSeconds, bool succeeded);
  bool requireTouchID() const;
  void startOrStopCountdown();
  void tick();

  Options options_;
  std::shared_ptr<CtlClient> client_;
  BreakGlassAuditLog auditLog_;
  BreakGlassStatus status_;
  bool adminEnabled_ = true;
  std::optional<std::string> lastError_;
  std::optional<std::string> attemptError_;
  bool pendingRequest_ = false;
  QTimer countdown_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
