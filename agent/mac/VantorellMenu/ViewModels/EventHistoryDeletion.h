// "Delete all local event history": a fresh user-presence prompt, the
// policy-write right, then delete_all_events with its auth_ref. The prompt
// runs on the GUI thread, the right and the exchange on the object's pool.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/CtlClient/AuthSession.h"

namespace vantorell::menu {

class EventHistoryDeletion : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    bool succeeded = false;
    bool cancelled = false;  // the user dismissed a prompt: nothing to report
    int64_t deleted = 0;
    std::string error;  // the daemon's "error" verbatim, or the failure's text
  };

  EventHistoryDeletion(std::string socketPath, std::shared_ptr<AuthSession> auth,
                       std::shared_ptr<AuthorizationServices> authorization = nullptr, QObject* parent = nullptr);
  ~EventHistoryDeletion() override;

  bool isDeleting() const { return isDeleting_; }
  // Does nothing while a deletion runs; `done` runs on the GUI thread.
  void run(std::function<void(Outcome)> done);

 private:
  std::string socketPath_;
  std::shared_ptr<AuthSession> auth_;
  std::shared_ptr<AuthorizationServices> authorization_;
  bool isDeleting_ = false;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
