#include "VantorellMenu/ViewModels/UpdateOfferModel.h"

#include <QCoreApplication>
#include <QPointer>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"

namespace vantorell::menu {

UpdateOfferModel::Deps UpdateOfferModel::controllerDeps(UpdateController& controller) {
  Deps deps;
  deps.check = [&controller](const UpdateSnoozeStore& store, bool enabled, double now) {
    return controller.checkForUpdate(store, enabled, now);
  };
  // A refused download is logged by the controller and said to the user; the
  // offer stays for another try.
  deps.install = [&controller](const PendingUpdate& offer, std::function<void(const std::string&)> failed) {
    controller.installInBackground(offer.info, offer.offer.advertisedVersion, std::move(failed));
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
  // A failure belongs to the package it was about; another offer, or none, drops it.
  if (!offer || !pending_ || offer->info.pkgSHA256 != pending_->info.pkgSHA256) installFailure_.clear();
  pending_ = std::move(offer);
  status_.setPendingUpdate(pending_ ? std::optional<std::string>(pending_->offer.advertisedVersion) : std::nullopt,
                           pending_.has_value() && updateCheckEnabled);
  emit changed();
}

void UpdateOfferModel::install(const PendingUpdate& offer) {
  if (!installFailure_.empty()) {
    installFailure_.clear();
    emit changed();
  }
  if (!deps_.install) return;
  // The failure may come from the controller's worker, after this model is gone.
  QPointer<UpdateOfferModel> self(this);
  deps_.install(offer, [self](const std::string& sentence) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, sentence] {
          if (!self) return;
          self->installFailure_ = sentence;
          emit self->changed();
        },
        Qt::QueuedConnection);
  });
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
