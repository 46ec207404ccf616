// Sends the event retention preference to the daemon (set_event_retention)
// and keeps the daemon holding it: after each change, and whenever a status
// shows a daemon run that holds a shorter value (one started after the
// application, or before it took the choice). Once per daemon run: a value
// another client set since is shown, not fought over. What goes on its own
// only lengthens: a shorter window deletes stored events, so it goes only
// when the user picks it, with the policy-write right (pushShorter); a
// daemon holding a longer one keeps it and the preferences take it. A
// retention the user never chose is not sent over one the daemon holds, nor
// is one read from a preferences file that could not be read: the daemon's
// value is taken into the preferences instead. A failure is logged once per
// distinct text and tried again with the next status. GUI thread; the
// exchanges run on the object's own pool.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace vantorell::menu {

class AuthorizationServices;
struct DaemonStatus;
class PreferencesStore;

class EventRetentionPush : public QObject {
  Q_OBJECT

 public:
  explicit EventRetentionPush(std::string socketPath, QObject* parent = nullptr);
  ~EventRetentionPush() override;

  // `done` runs on the GUI thread with the error text, empty on success.
  void push(int64_t days, std::function<void(std::string)> done = {});

  // A shorter retention the user picked: the policy-write right first (the
  // password sheet), then the retention with it.
  struct ShorterOutcome {
    bool applied = false;
    bool cancelled = false;  // the user dismissed the sheet: nothing to say
    std::string refusal;     // a sentence, when neither applied nor cancelled
  };
  // `services` null: the application's installed ones.
  void pushShorter(int64_t days, std::shared_ptr<AuthorizationServices> services,
                   std::function<void(ShorterOutcome)> done);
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
  // The daemon run the last status came from.
  std::optional<uint64_t> lastEpoch_;
  std::string lastLoggedFailure_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
