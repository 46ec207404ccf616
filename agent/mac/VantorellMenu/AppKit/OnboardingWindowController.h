// Owns the one window the first-run wizard runs in ("Set up Orvane"). Each
// opening makes a fresh wizard model that reads the daemon again; showing it
// while open only fronts it. Closing the window (its close button, Finish,
// Skip) ends that model.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/ViewModels/OnboardingDataSource.h"
#include "VantorellMenu/ViewModels/PolicyExport.h"

namespace vantorell::menu {

class OnboardingWizardModel;
class OnboardingWizardView;
class PreferencesStore;
class StatusViewModel;
class WizardPolicySaving;

class OnboardingWindowController {
 public:
  static constexpr int kMinWidth = 640;
  static constexpr int kMinHeight = 520;

  // What a new wizard is made of; the application sets it once.
  struct Services {
    std::function<std::shared_ptr<OnboardingDataSource>()> makeSource;
    WizardPolicySaving* saver = nullptr;
    PreferencesStore* prefs = nullptr;
    std::function<std::vector<BundledAgent>()> bundled;
    // The AI tools running now: its list of watched processes, read at each poll.
    StatusViewModel* status = nullptr;
    // Asks where to export without waiting, and reports the outcome to `done`.
    std::function<void(const LocalPolicy&, QWidget* window, std::function<void(PolicyExport::Outcome)> done)>
        exportPolicy;
    std::function<tokens::Scheme()> scheme;
  };

  static OnboardingWindowController& shared();
  void setServices(Services services) { services_ = std::move(services); }

  // Opens the wizard window (and starts its model's load), or fronts the open one.
  void show();

  QWidget* window() const { return window_; }
  OnboardingWizardView* view() const;

 private:
  void bringForward();

  Services services_;
  QPointer<QWidget> window_;
};

}  // namespace vantorell::menu
