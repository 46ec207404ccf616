#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Models/BreakGlassRefusals.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

// What came back from one start or end, off the GUI thread.
struct BreakGlassViewModel::Attempt {
  bool enable = false;
  std::string justification;
  int64_t ttlSeconds = 0;
  std::optional<BreakGlassStatusResponse> reply;
  std::string error;       // a failure before a readable reply, in the user's words
  bool cancelled = false;  // the user dismissed a prompt: nothing to show
  bool refused = false;    // the daemon answered with a refusal no reply record holds

  // Stops the attempt with `sentence` (none: cancelled); the code goes to the log.
  Attempt& stopped(std::optional<std::string> sentence, const std::string& code) {
    AppLog("break glass: attempt stopped: %s", code.c_str());
    cancelled = !sentence;
    error = sentence.value_or(std::string());
    return *this;
  }
};

BreakGlassViewModel::BreakGlassViewModel(std::string socketPath, QObject* parent)
    : BreakGlassViewModel(
          [&] {
            Options o;
            o.socketPath = std::move(socketPath);
            return o;
          }(),
          parent) {}

BreakGlassViewModel::BreakGlassViewModel(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      client_(std::make_shared<CtlClient>(options_.socketPath)),
      auditLog_(options_.auditLogPath) {
  pool_.setMaxThreadCount(2);
  if (!options_.now) options_.now = [] { return std::time(nullptr); };
  countdown_.setInterval(options_.tickMilliseconds);
  countdown_.setTimerType(Qt::CoarseTimer);
  connect(&countdown_, &QTimer::timeout, this, [this] { tick(); });
}

BreakGlassViewModel::~BreakGlassViewModel() {
  countdown_.stop();
  pool_.clear();
  pool_.waitForDone();
}

void BreakGlassViewModel::refreshStatus(std::function<void()> done) {
  auto client = client_;
  RunExchange<BreakGlassStatusResponse>(
      pool_, this, [client] { return client->getBreakGlassStatus(); },
      [this, done = std::move(done)](ExchangeOutcome<BreakGlassStatusResponse> outcome) {
        if (!outcome.value) {
          lastError_ = FailureSentenceOf(outcome.failure, FailedAttempt::read).value_or(outcome.error);
        } else {
          // A refusal that still carries a status is taken as the state.
          if (outcome.value->status) status_ = *outcome.value->status;
          adminEnabled_ = outcome.value->admin_enabled.value_or(true);
          startOrStopCountdown();
        }
        emit changed();
        if (done) done();
      });
}

void BreakGlassViewModel::enable(const std::string& justification, int64_t ttlSeconds, std::function<void()> done) {
  request(true, justification, ttlSeconds, std::move(done));
}

void BreakGlassViewModel::endNow(std::function<void()> done) { request(false, {}, 0, std::move(done)); }

bool BreakGlassViewModel::requireTouchID() const { return options_.prefs ? options_.prefs->bgRequireTouchID() : true; }

void BreakGlassViewModel::request(bool enable, const std::string& justification, int64_t ttlSeconds,
                                  std::function<void()> done) {
  if (pendingRequest_) return;
  pendingRequest_ = true;
  lastError_.reset();
  attemptError_.reset();
  emit changed();

  auto client = client_;
  auto services = options_.authorization ? options_.authorization : DefaultAuthorizationServices();
  // The owner's password check and the authority's answer cannot be
  // interrupted: they run where the GUI thread never waits for them.
  const bool askOwner = requireTouchID();
  RunExchange<Attempt>(
      UncancellablePool(), this,
      [client, services, owner = options_.auth, askOwner, enable, justification, ttlSeconds] {
        Attempt a;
        a.enable = enable;
        a.justification = justification;
        a.ttlSeconds = ttlSeconds;
        if (askOwner) {
          try {
            if (!owner) throw AuthError::unavailable();
            owner->gate(AuthOperation::Kind::toggleBreakGlass);
          } catch (const AuthError& e) {
            return a.stopped(FailureSentence(e), e.what());
          }
        }
        std::unique_ptr<PolicyWriteAuth> right;
        try {
          right = AuthorizationHelper::requestPolicyWriteRef(services);
        } catch (const AuthorizationError& e) {
          return a.stopped(FailureSentence(e), e.what());
        }
        // The right is held until the daemon has answered, then freed here.
        try {
          a.reply = client->setBreakGlass(enable, justification, ttlSeconds, true, right->base64Encoded());
        } catch (const CtlError& e) {
          // A refusal the reply record could not hold (an older daemon's
          // bare {"error": …}) reads as any other refusal.
          if (const std::optional<DaemonRefusal>& refusal = e.refusal()) {
            std::optional<std::string> code;
            if (!refusal->code.empty()) code = refusal->code;
            a.stopped(BreakGlassRefusalSentence(code, refusal->sentence), e.what());
            a.refused = true;
          } else {
            a.stopped(FailureSentence(e), e.what());
          }
        } catch (const std::exception& e) {
          a.stopped(FailureSentenceOf(std::current_exception()), e.what());
        }
        return a;
      },
      [this, done = std::move(done)](ExchangeOutcome<Attempt> outcome) mutable {
        if (!outcome.value) {
          Attempt failed;
          failed.error = FailureSentenceOf(outcome.failure).value_or(outcome.error);
          finishAttempt(failed, std::move(done));
          return;
        }
        finishAttempt(*outcome.value, std::move(done));
      });
}

void BreakGlassViewModel::finishAttempt(const Attempt& attempt, std::function<void()> done) {
  if (attempt.reply) {
    const BreakGlassStatusResponse& reply = *attempt.reply;
    bool succeeded = reply.ok && reply.status;
    if (succeeded) {
      status_ = *reply.status;
      if (attempt.enable) {
        adminEnabled_ = reply.admin_enabled.value_or(true);
        startOrStopCountdown();
      } else {
        countdown_.stop();
      }
    } else {
      lastError_ = reply.ok ? std::string(kBreakGlassStateMissing) : BreakGlassRefusalSentence(reply.code, reply.error);
    }
    recordAuditIfEnabled(attempt.enable, attempt.justification, attempt.ttlSeconds, succeeded);
  } else if (!attempt.cancelled) {
    lastError_ = attempt.error.empty() ? std::string("Something went wrong. Nothing was changed.") : attempt.error;
    // A refusal is an answer like any other: it is recorded as failed.
    if (attempt.refused) recordAuditIfEnabled(attempt.enable, attempt.justification, attempt.ttlSeconds, false);
  }
  if (!attempt.cancelled) attemptError_ = lastError_;
  pendingRequest_ = false;
  emit changed();
  if (done) done();
}

void BreakGlassViewModel::dismissAttemptError() {
  if (!attemptError_) return;
  attemptError_.reset();
  emit changed();
}

void BreakGlassViewModel::recordAuditIfEnabled(bool enable, const std::string& justification, int64_t ttlSeconds,
                                               bool succeeded) {
  if (options_.prefs && !options_.prefs->bgAuditLog()) return;
  BreakGlassAuditEntry entry;
  entry.timestamp = options_.now();
  entry.action = enable ? BreakGlassAuditAction::enable : BreakGlassAuditAction::endNow;
  entry.justification = enable ? justification : std::string();
  entry.ttlSeconds = enable ? ttlSeconds : 0;
  entry.succeeded = succeeded;
  std::string error = auditLog_.append(entry);
  if (!error.empty()) AppLog("break-glass audit append failed: %s", error.c_str());
}

void BreakGlassViewModel::startOrStopCountdown() {
  if (status_.enabled) {
    countdown_.start();
  } else {
    countdown_.stop();
  }
}

void BreakGlassViewModel::tick() {
  if (!status_.enabled) {
    countdown_.stop();
    return;
  }
  if (status_.isExpired()) {
    // The daemon ends the pause on its own clock; ask until it says so.
    refreshStatus();
    return;
  }
  emit changed();  // the remaining time moved on
}

}  // namespace vantorell::menu
