#include "VantorellMenu/ViewModels/UpdateOfferModel.h"

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"

namespace vantorell::menu {

UpdateOfferModel::Deps UpdateOfferModel::controllerDeps(UpdateController& controller) {
  Deps deps;
  deps.check = [&controller](const UpdateSnoozeStore& store, bool enabled, double now) {
    return controller.checkForUpdate(store, enabled, now);
  };
  // A refused download is logged by the controller; the offer stays for another try.
  deps.install = [&controller](const PendingUpdate& offer) {
    controller.installInBackground(offer.info, offer.offer.advertisedVersion);
  };
  return deps;
}

UpdateOfferModel::UpdateOfferModel(StatusViewModel& status, PreferencesStore& prefs, Deps deps, QObject* parent)
    : QObject(parent), status_(status), prefs_(prefs), deps_(std::move(deps)) {}

UpdateSnoozeStore UpdateOfferModel::snoozeStore() const { return UpdateSnoozeStore(prefs_, deps_.now); }

double UpdateOfferModel::now() const { return deps_.now ? deps_.now() : UpdateSnoozeStore::wallClockSince2001(); }

void UpdateOfferModel::refresh() {
  const bool enabled = UpdateCheckEffective(status_.status());
  publish(deps_.check ? deps_.check(snoozeStore(), enabled, now()) : std::nullopt, enabled);
}

void UpdateOfferModel::publish(std::optional<PendingUpdate> offer, bool updateCheckEnabled) {
  pending_ = std::move(offer);
  status_.setPendingUpdate(pending_ ? std::optional<std::string>(pending_->offer.advertisedVersion) : std::nullopt,
                           pending_.has_value() && updateCheckEnabled);
  emit changed();
}

void UpdateOfferModel::install(const PendingUpdate& offer) {
  if (deps_.install) deps_.install(offer);
}

void UpdateOfferModel::remindLater(const PendingUpdate& offer) {
  snoozeStore().snooze(offer.info.pkgSHA256, offer.offer.advertisedVersion, UpdateSnoozeStore::kRemindLaterHours);
  publish(std::nullopt, false);
}

void UpdateOfferModel::skip(const PendingUpdate& offer) {
  snoozeStore().skip(offer.info.pkgSHA256, offer.offer.advertisedVersion);
  publish(std::nullopt, false);
}

}  // namespace vantorell::menu
