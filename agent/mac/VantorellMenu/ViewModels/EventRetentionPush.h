// Sends the event retention preference to the daemon (set_event_retention):
// at launch and after each change. Fire and forget on the object's own pool;
// a failure is logged and pushed again with the next launch or change.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <string>

namespace vantorell::menu {

class EventRetentionPush : public QObject {
  Q_OBJECT

 public:
  explicit EventRetentionPush(std::string socketPath, QObject* parent = nullptr);
  ~EventRetentionPush() override;

  // `done` runs on the GUI thread with the error text, empty on success.
  void push(int64_t days, std::function<void(std::string)> done = {});

 private:
  std::string socketPath_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
