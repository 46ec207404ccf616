// The events the main window's Events section lists. This first form only
// loads the newest page; the events view extends it with paging, filters and
// the live tail. GUI thread; the exchange runs on the model's own pool.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/AgentEvent.h"

namespace vantorell::menu {

class EventsViewModel : public QObject {
  Q_OBJECT

 public:
  explicit EventsViewModel(std::string socketPath = CtlClient::defaultSocketPath(), QObject* parent = nullptr);
  ~EventsViewModel() override;

  const std::vector<AgentEvent>& events() const { return events_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

  // The newest `limit` events; a failure keeps the list and sets lastError.
  void refresh(int64_t limit, std::function<void()> done = {});

 signals:
  void changed();

 private:
  std::shared_ptr<CtlClient> client_;
  std::vector<AgentEvent> events_;
  std::optional<std::string> lastError_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
