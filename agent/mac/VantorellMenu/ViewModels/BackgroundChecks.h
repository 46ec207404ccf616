// The application's recurring work, at launch and then every 4 hours: the
// update offer is checked again, the daemon extension's version is compared
// with the bundle's (and its replacement requested), and, while the user
// allows crash reports, one crash-report sweep runs on the uploader's
// worker. Each part is left out while its object is not given. The timer is
// injectable so tests fire it themselves instead of waiting hours.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace vantorell::menu {

class CrashReportUploader;
class PreferencesStore;
class SEUpgradeCoordinator;
class UpdateOfferModel;

class BackgroundChecks : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kInterval{14'400};

  struct Parts {
    UpdateOfferModel* updateOffer = nullptr;
    SEUpgradeCoordinator* seUpgrade = nullptr;
    CrashReportUploader* crashReports = nullptr;
    // Its crash-report setting gates each sweep; none: no sweeps.
    PreferencesStore* prefs = nullptr;
  };

  // Calls `fire` every `interval` (on the GUI thread) while `owner` lives.
  // Empty: a repeating QTimer.
  using Arm = std::function<void(QObject* owner, std::chrono::seconds interval, std::function<void()> fire)>;

  explicit BackgroundChecks(Parts parts, Arm arm = {}, QObject* parent = nullptr);

  // Runs every part now and arms the timer (once; later calls do nothing).
  void start();
  // One round of every part.
  void runOnce();

 private:
  Parts parts_;
  Arm arm_;
  bool started_ = false;
};

}  // namespace vantorell::menu
