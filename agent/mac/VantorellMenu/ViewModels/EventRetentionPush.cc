#include "VantorellMenu/ViewModels/EventRetentionPush.h"

#include <algorithm>

#include "VantorellMenu/CtlClient/CtlClient.h"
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

void EventRetentionPush::pushChosen(const PreferencesStore& prefs) {
  if (std::optional<int64_t> chosen = prefs.chosenEventRetentionDays()) send(*chosen, std::nullopt);
}

void EventRetentionPush::send(int64_t days, std::optional<uint64_t> epoch) {
  push(days, [this, epoch](const std::string& error) {
    if (error.empty() && epoch) sentToEpoch_ = epoch;
  });
}

void EventRetentionPush::onStatus(const DaemonStatus& status, PreferencesStore& prefs) {
  // A daemon that does not say what it holds gets the launch's push only.
  if (sending_ || !status.eventRetentionDays || !status.daemonEpochNs) return;
  const int64_t held = *status.eventRetentionDays;
  if (std::optional<int64_t> chosen = prefs.chosenEventRetentionDays()) {
    // The daemon keeps what it receives within 1..365.
    if (std::clamp<int64_t>(*chosen, 1, 365) == held || sentToEpoch_ == status.daemonEpochNs) return;
    send(*chosen, status.daemonEpochNs);
    return;
  }
  if (held > 0) {
    prefs.adoptEventRetentionDays(held);
    return;
  }
  // Neither side has a choice: the application's default, unless that
  // default only stands for a preferences file that could not be read.
  if (!prefs.unreadableFile() && sentToEpoch_ != status.daemonEpochNs) {
    send(prefs.eventRetentionDays(), status.daemonEpochNs);
  }
}

}  // namespace vantorell::menu
