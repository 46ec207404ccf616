// The personal-edition update offer the popover shows: the last automatic
// check's result with its descriptor, and the user's three answers to it.
// "Install Now" hands the descriptor to the update controller's worker;
// "Remind Me Later" snoozes the package for 24 hours and "Skip" skips it for
// good, both withdrawing the offer at once. An install that installed
// nothing says why until the next press. The status model mirrors the
// offered version for the tray shield. GUI thread.
#pragma once

#include <QObject>

#include <functional>
#include <optional>

#include "VantorellMenu/Updates/UpdateController.h"

namespace vantorell::menu {

class PreferencesStore;
class StatusViewModel;
class UpdateSnoozeStore;

class UpdateOfferModel : public QObject {
  Q_OBJECT

 public:
  using PendingUpdate = UpdateController::PendingUpdate;

  struct Deps {
    // The automatic check against the snooze answers at `now`, with the
    // daemon's effective update-check setting.
    std::function<std::optional<PendingUpdate>(const UpdateSnoozeStore&, bool updateCheckEnabled, double now)>
        check;
    // Downloads, verifies and installs off the GUI thread; calls `failed`
    // (on any thread) with the user's sentence when nothing was installed.
    std::function<void(const PendingUpdate&, std::function<void(const std::string&)> failed)> install;
    // Seconds since 1 January 2001 for the snooze answers; the wall clock when empty.
    std::function<double()> now;
  };
  // The check and the background install of `controller`.
  static Deps controllerDeps(UpdateController& controller);

  UpdateOfferModel(StatusViewModel& status, PreferencesStore& prefs, Deps deps, QObject* parent = nullptr);

  const std::optional<PendingUpdate>& pending() const { return pending_; }
  // Why the last Install Now installed nothing, shown with the offer until
  // the next press; empty when it has not failed.
  const std::string& installFailure() const { return installFailure_; }

  // Runs the check again and publishes its result.
  void refresh();
  void install(const PendingUpdate& offer);
  void remindLater(const PendingUpdate& offer);
  void skip(const PendingUpdate& offer);

 signals:
  void changed();

 private:
  UpdateSnoozeStore snoozeStore() const;
  double now() const;
  void publish(std::optional<PendingUpdate> offer, bool updateCheckEnabled);

  StatusViewModel& status_;
  PreferencesStore& prefs_;
  Deps deps_;
  std::optional<PendingUpdate> pending_;
  std::string installFailure_;
};

}  // namespace vantorell::menu
