/*
 * Runs one round of checks at start and repeats it through an injectable timer, skipping the parts
 * whose pointers are null.
 */
#include "VantorellMenu/ViewModels/BackgroundChecks.h"

#include <QTimer>

#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"

namespace vantorell::menu {

BackgroundChecks::BackgroundChecks(Parts parts, Arm arm, QObject* parent)
    : QObject(parent), parts_(parts), arm_(std::move(arm)) {
  if (!arm_) {
    // The timer is a child of the owner and stops with it, so the callback never outlives the
    // object it calls.
    arm_ = [](QObject* owner, std::chrono::seconds every, std::function<void()> fire) {
      auto* timer = new QTimer(owner);
      timer->setInterval(every);
      QObject::connect(timer, &QTimer::timeout, owner, std::move(fire));
      timer->start();
    };
  }
}

void BackgroundChecks::start() {
  // A second pass would arm another timer and double every later round.
  if (started_) return;
  started_ = true;
  // The timer first fires after a full interval, 14,400 seconds, so the launch round has to be run
  // directly.
  runOnce();
  arm_(this, kInterval, [this] { runOnce(); });
}

void BackgroundChecks::runOnce() {
  if (parts_.updateOffer) parts_.updateOffer->refresh();
  if (parts_.seUpgrade) parts_.seUpgrade->checkAndUpgrade();
  // The setting is read at each round: switching crash reports off stops
  // the next sweep, switching them on lets it run.
  if (parts_.crashReports && parts_.prefs && CrashReportUploader::isEnabled(parts_.prefs->telemetry())) {
    parts_.crashReports->runOnceInBackground();
  }
}

}  // namespace vantorell::menu
