#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"

#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

BreakGlassViewModel::BreakGlassViewModel(std::string socketPath, QObject* parent)
    : QObject(parent), client_(std::make_shared<CtlClient>(std::move(socketPath))) {
  pool_.setMaxThreadCount(1);
}

BreakGlassViewModel::~BreakGlassViewModel() {
  pool_.clear();
  pool_.waitForDone();
}

void BreakGlassViewModel::refreshStatus(std::function<void()> done) {
  auto client = client_;
  RunExchange<BreakGlassStatusResponse>(
      pool_, this, [client] { return client->getBreakGlassStatus(); },
      [this, done = std::move(done)](ExchangeOutcome<BreakGlassStatusResponse> outcome) {
        if (!outcome.value) {
          lastError_ = outcome.error;
        } else if (!outcome.value->ok || !outcome.value->status) {
          lastError_ = outcome.value->error.value_or("break-glass status unavailable");
        } else {
          status_ = *outcome.value->status;
          lastError_.reset();
        }
        emit changed();
        if (done) done();
      });
}

}  // namespace vantorell::menu
