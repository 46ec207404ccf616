/*
 * Builds the update controller, the offer over it and the manual check, and joins them through
 * callbacks, so that the check reads the controller's result and acts on the offer without knowing
 * either type.
 */
#include "VantorellMenu/ViewModels/AppUpdates.h"

#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/ViewModels/ManualUpdateCheck.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"
#include "VantorellMenu/Views/Settings/SettingsServices.h"

namespace vantorell::menu {

AppUpdates::AppUpdates(const std::string& socketPath, StatusViewModel& status, PreferencesStore& prefs,
                       UpdateController::Deps controllerDeps)
    : controller_(std::make_unique<UpdateController>(std::move(controllerDeps))),
      offer_(std::make_unique<UpdateOfferModel>(status, prefs, UpdateOfferModel::controllerDeps(*controller_))) {
  // The callbacks hold this object's address and use its members when called, so it must stay in
  // place while the check exists.
  auto checkDeps = ManualUpdateCheck::productionDeps(socketPath, [this] { return controller_->manualCheckResult(); });
  checkDeps.clearSnooze = [&prefs](const std::string& sha256) { UpdateSnoozeStore(prefs).clear(sha256); };
  checkDeps.refresh = [this] { offer_->refresh(); };
  check_ = std::make_unique<ManualUpdateCheck>(std::move(checkDeps));
}

AppUpdates::~AppUpdates() = default;

void AppUpdates::serve(SettingsServices& services) {
  services.updateCheck = check_.get();
  // The settings services borrow the check and this object, and must not use them after it is
  // gone.
  services.refreshPendingUpdate = [this] { offer_->refresh(); };
}

}  // namespace vantorell::menu
