// Carries an older release's `autoUpdate` preference into the daemon's
// update settings, once. A stored false turns the daemon's update check off
// as soon as a status shows a personal installation that takes the setting
// and does not manage it; a stored true or a value of another type is
// simply dropped. Runs on every status the status model reads (its
// `onStatusRefreshed` hook); the exchange runs on this object's own worker,
// and once the daemon took the setting the status is read again so every
// view shows it. A failure is logged once per distinct text and tried again
// with the next status. GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>

#include "VantorellMenu/Preferences/UpdateSettingsWriting.h"

namespace vantorell::menu {

struct DaemonStatus;
class PreferencesStore;
class StatusViewModel;

class LegacyAutoUpdateMigration : public QObject {
  Q_OBJECT

 public:
  struct Deps {
    // A writer for one exchange (a fresh client on the daemon's socket).
    std::function<std::unique_ptr<UpdateSettingsWriting>()> makeWriter;
    // Reads the daemon's status again.
    std::function<void()> refreshStatus;
  };

  LegacyAutoUpdateMigration(PreferencesStore& prefs, Deps deps, QObject* parent = nullptr);
  ~LegacyAutoUpdateMigration() override;

  // Installs the migration as `status`'s hook for every status it reads,
  // which refreshes `status` itself after a carried-over setting.
  static std::unique_ptr<LegacyAutoUpdateMigration> install(StatusViewModel& status, PreferencesStore& prefs,
                                                            const std::string& socketPath);

  // One status just read: starts the migration when it is due.
  void onStatus(const DaemonStatus& status);

 private:
  // True when `text` differs from the last failure logged (and records it).
  bool noteFailure(const std::string& text);

  PreferencesStore& prefs_;
  Deps deps_;
  bool writing_ = false;
  std::string lastLoggedFailure_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
