#include "VantorellMenu/ViewModels/EventRetentionPush.h"

#include "VantorellMenu/CtlClient/CtlClient.h"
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
  RunExchange<bool>(
      pool_, this,
      [socketPath, days] {
        CtlClient::throwIfDaemonFailure(CtlClient(socketPath).setEventRetention(days));
        return true;
      },
      [done = std::move(done)](ExchangeOutcome<bool> outcome) {
        if (!outcome.value) AppLog("setEventRetention failed: %s", outcome.error.c_str());
        if (done) done(outcome.value ? std::string() : outcome.error);
      });
}

}  // namespace vantorell::menu
