// The personal edition's update pieces as the application wires them: the
// update controller, the popover's offer over it and the settings' "Check
// Now". A check that finds an update drops the user's earlier snooze or skip
// of that package, and both a finished check and a changed update-check
// setting run the offer's check again, so the popover and the tray shield
// follow at once. GUI thread.
#pragma once

#include <memory>
#include <string>

#include "VantorellMenu/Updates/UpdateController.h"

namespace vantorell::menu {

class ManualUpdateCheck;
class PreferencesStore;
class StatusViewModel;
class UpdateOfferModel;
struct SettingsServices;

class AppUpdates {
 public:
  // The daemon on `socketPath`; `status` and `prefs` outlive this object.
  AppUpdates(const std::string& socketPath, StatusViewModel& status, PreferencesStore& prefs,
             UpdateController::Deps controllerDeps);
  ~AppUpdates();

  UpdateController& controller() { return *controller_; }
  UpdateOfferModel& offer() { return *offer_; }
  ManualUpdateCheck& manualCheck() { return *check_; }

  // Gives the settings window "Check Now" and the offer's refresh.
  void serve(SettingsServices& services);

 private:
  // In this order: the check, whose worker may still hand a result to the
  // offer, goes first, the controller last.
  std::unique_ptr<UpdateController> controller_;
  std::unique_ptr<UpdateOfferModel> offer_;
  std::unique_ptr<ManualUpdateCheck> check_;
};

}  // namespace vantorell::menu
