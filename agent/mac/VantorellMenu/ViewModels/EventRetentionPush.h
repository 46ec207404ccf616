// Sends the event retention preference to the daemon (set_event_retention)
// and keeps the daemon holding it: after each change, at launch when the
// user has chosen one, and whenever a status shows a daemon run that holds
// another value (one started after the application, or before it took the
// choice). Once per daemon run: a value another client set since is shown,
// not fought over. A retention the user never chose is not sent over one
// the daemon holds, nor is one read from a preferences file that could not
// be read: the daemon's value is taken into the preferences instead. A
// failure is logged once per distinct text and tried again with the next
// status. GUI thread; the exchanges run on the object's own pool.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantorell::menu {

struct DaemonStatus;
class PreferencesStore;

class EventRetentionPush : public QObject {
  Q_OBJECT

 public:
  explicit EventRetentionPush(std::string socketPath, QObject* parent = nullptr);
  ~EventRetentionPush() override;

  // `done` runs on the GUI thread with the error text, empty on success.
  void push(int64_t days, std::function<void(std::string)> done = {});
  // At launch: the user's own choice, if there is one.
  void pushChosen(const PreferencesStore& prefs);
  // One status just read: sends the choice again, or takes the daemon's.
  void onStatus(const DaemonStatus& status, PreferencesStore& prefs);
  // An exchange is under way.
  bool sending() const { return sending_; }

 private:
  void send(int64_t days, std::optional<uint64_t> epoch);

  std::string socketPath_;
  bool sending_ = false;
  // The daemon run (its start time) the choice last reached.
  std::optional<uint64_t> sentToEpoch_;
  std::string lastLoggedFailure_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
