#include "VantorellMenu/ViewModels/EventsViewModel.h"

#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

EventsViewModel::EventsViewModel(std::string socketPath, QObject* parent)
    : QObject(parent), client_(std::make_shared<CtlClient>(std::move(socketPath))) {
  pool_.setMaxThreadCount(1);
}

EventsViewModel::~EventsViewModel() {
  pool_.clear();
  pool_.waitForDone();
}

void EventsViewModel::refresh(int64_t limit, std::function<void()> done) {
  auto client = client_;
  RunExchange<EventsResponse>(
      pool_, this, [client, limit] { return client->getEvents(limit); },
      [this, done = std::move(done)](ExchangeOutcome<EventsResponse> outcome) {
        if (outcome.value) {
          events_ = std::move(outcome.value->events);
          lastError_.reset();
        } else {
          lastError_ = outcome.error;
        }
        emit changed();
        if (done) done();
      });
}

}  // namespace vantorell::menu
