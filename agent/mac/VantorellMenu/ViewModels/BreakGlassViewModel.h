// The break-glass state as the main window refreshes it
// ("get_break_glass_status"). Starting and ending a pause come with the
// break-glass views; until then endNow() only records that it was asked.
// GUI thread; the exchange runs on the model's own pool.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/BreakGlassStatus.h"

namespace vantorell::menu {

class BreakGlassViewModel : public QObject {
  Q_OBJECT

 public:
  explicit BreakGlassViewModel(std::string socketPath = CtlClient::defaultSocketPath(), QObject* parent = nullptr);
  ~BreakGlassViewModel() override;

  const BreakGlassStatus& status() const { return status_; }
  const std::optional<std::string>& lastError() const { return lastError_; }

  // Asks the daemon and publishes the answer; a failure keeps the last state
  // and sets lastError. `done` runs on the GUI thread afterwards.
  void refreshStatus(std::function<void()> done = {});
  // Least form until the break-glass views land: counted, no request.
  void endNow() { ++endNowRequests_; }
  int endNowRequests() const { return endNowRequests_; }

 signals:
  void changed();

 private:
  std::shared_ptr<CtlClient> client_;
  BreakGlassStatus status_;
  std::optional<std::string> lastError_;
  int endNowRequests_ = 0;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
