#include "VantorellMenu/ViewModels/EventRetentionPush.h"

#include <algorithm>
#include <stdexcept>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

EventRetentionPush::EventRetentionPush(std::string socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
  pool_.setMaxThreadCount(1);
}

EventRetentionPush::~EventRetentionPush() {
  pool_.clear();
  pool_.waitForDone();
}

void EventRetentionPush::push(int64_t days, std::function<void(std::string)> done) {
  std::string socketPath = socketPath_;
  sending_ = true;
  RunExchange<bool>(
      pool_, this,
      [socketPath, days] {
        CtlClient::throwIfDaemonFailure(CtlClient(socketPath).setEventRetention(days));
        return true;
      },
      [this, done = std::move(done)](ExchangeOutcome<bool> outcome) {
        sending_ = false;
        if (!outcome.value) {
          if (outcome.error != lastLoggedFailure_) AppLog("setEventRetention failed: %s", outcome.error.c_str());
          lastLoggedFailure_ = outcome.error;
          // Whatever reached this daemon run before, the choice did not.
          sentToEpoch_.reset();
        } else {
          lastLoggedFailure_.clear();
        }
        if (done) done(outcome.value ? std::string() : outcome.error);
      });
}

namespace {

// The right, or why there is none, obtained off the GUI thread.
struct RetentionGrant {
  std::shared_ptr<PolicyWriteAuth> right;
  bool cancelled = false;
  std::string refusal;
};

}  // namespace

void EventRetentionPush::pushShorter(int64_t days, std::shared_ptr<AuthorizationServices> services,
                                     std::function<void(ShorterOutcome)> done) {
  if (!services) services = DefaultAuthorizationServices();
  sending_ = true;
  // The sheet and the authority's answer cannot be interrupted: they run
  // where nothing waits for them.
  RunExchange<RetentionGrant>(
      UncancellablePool(), this,
      [services] {
        RetentionGrant grant;
        try {
          grant.right = std::shared_ptr<PolicyWriteAuth>(AuthorizationHelper::requestPolicyWriteRef(services));
        } catch (const AuthorizationError& e) {
          grant.cancelled = e.isUserCancelled();
          grant.refusal = FailureSentence(e).value_or(std::string());
        }
        return grant;
      },
      [this, days, done = std::move(done)](ExchangeOutcome<RetentionGrant> grant) mutable {
        if (!grant.value || !grant.value->right) {
          sending_ = false;
          ShorterOutcome outcome;
          outcome.cancelled = grant.value && grant.value->cancelled;
          outcome.refusal = grant.value ? grant.value->refusal : grant.error;
          done(outcome);
          return;
        }
        std::string socketPath = socketPath_;
        std::shared_ptr<PolicyWriteAuth> right = grant.value->right;
        RunExchange<bool>(
            pool_, this,
            [socketPath, days, right] {
              try {
                CtlClient::throwIfDaemonFailure(CtlClient(socketPath).setEventRetention(days, right->base64Encoded()));
              } catch (const CtlError& e) {
                throw std::runtime_error(FailureSentence(e));
              }
              return true;
            },
            // The right is held until the daemon answered, then freed.
            [this, right, done = std::move(done)](ExchangeOutcome<bool> sent) {
              sending_ = false;
              ShorterOutcome outcome;
              outcome.applied = sent.value.has_value();
              // A status read before it landed still shows the longer
              // window: that run has the user's choice now.
              if (outcome.applied) sentToEpoch_ = lastEpoch_;
              if (!outcome.applied) {
                AppLog("setEventRetention (shorter) failed: %s", sent.error.c_str());
                outcome.refusal = sent.error;
              }
              done(outcome);
            });
      });
}

void EventRetentionPush::send(int64_t days, std::optional<uint64_t> epoch) {
  push(days, [this, epoch](const std::string& error) {
    if (error.empty() && epoch) sentToEpoch_ = epoch;
  });
}

void EventRetentionPush::onStatus(const DaemonStatus& status, PreferencesStore& prefs) {
  // A daemon that does not say what it holds is sent nothing on its own.
  if (sending_ || !status.eventRetentionDays || !status.daemonEpochNs) return;
  lastEpoch_ = status.daemonEpochNs;
  const int64_t held = *status.eventRetentionDays;
  if (std::optional<int64_t> chosen = prefs.chosenEventRetentionDays()) {
    // The daemon keeps what it receives within 1..365.
    const int64_t wanted = std::clamp<int64_t>(*chosen, 1, 365);
    if (wanted == held || sentToEpoch_ == status.daemonEpochNs) return;
    if (held > 0 && wanted > held) {
      send(*chosen, status.daemonEpochNs);
      return;
    }
    // Shorter than what the daemon keeps (or it keeps every event): that
    // would delete events, which only the user's own pick with the right
    // does. The longer window the daemon keeps is shown, not fought over.
    if (held > 0) prefs.adoptEventRetentionDays(held);
    return;
  }
  // No choice of the user's: the daemon's is taken. A daemon that keeps
  // every event keeps doing so until the user picks a window.
  if (held > 0) prefs.adoptEventRetentionDays(held);
}

}  // namespace vantorell::menu
