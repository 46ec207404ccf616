// The application: the start-up sequence (probe mode, one instance per user,
// appearance, login item, the status poll), the process-wide objects, the
// tray shield, the main window and the delegate. GUI thread.
#pragma once

#include <QObject>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "VantorellMenu/NetworkFilter/FirstRunLimits.h"
#include "VantorellMenu/Theme/DesignTokens.h"

namespace vantorell::menu {

class AppAppearance;
class AppDelegate;
class AppUpdates;
class BackgroundChecks;
class CrashReportUploader;
class SEUpgradeCoordinator;
class ReopenChannel;
class AuthSession;
class AuthorizationServices;
class BreakGlassViewModel;
class EventRetentionPush;
class SettingsWindow;
class EventsViewModel;
class LegacyAutoUpdateMigration;
class MainWindow;
class MainWindowModel;
class NetworkFilterFirstRunCoordinator;
class NetworkStateRelay;
class OnboardingCoordinator;
class PolicyViewModel;
class PopoverOpenObserver;
class PopoverWindow;
class PreferencesStore;
class StatusIcon;
class StatusViewModel;
class SystemExtensionState;
class WizardPolicySaving;

class VantorellMenuApp : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kProbeFlag = "--probe-netfilter";
  static constexpr const char* kLoginItemName = "com.brantova.orvane.menu";
  static constexpr const char* kStartAtLoginKey = "com.brantova.orvane.menu.prefs.startAtLogin";
  static constexpr const char* kToolTipDelayKey = "NSInitialToolTipDelay";

  // `bundlePath` is where the executable runs from (the dev-tree test);
  // `firstRunLimits` the waits of the network filter's first run.
  explicit VantorellMenuApp(std::string bundlePath, FirstRunLimits firstRunLimits = {});
  ~VantorellMenuApp() override;

  // Runs the start-up sequence; false when this process must end (exit 0).
  bool start(int argc, char** argv);

  void showMainWindow();
  // Quits unless the user keeps an unsaved policy draft.
  void requestQuit();
  void showSettingsWindow();
  void showBreakGlassDialog();
  // The desktop session is ending: with a draft and leave to ask
  // (`mayInteract`), the end is cancelled through `cancelEnd` and the quit
  // question asked; otherwise nothing is asked and nothing is thrown away.
  void answerSessionEnd(bool mayInteract, const std::function<void()>& cancelEnd);
  // Opens the popover at the tray shield, or closes it when it is open.
  void togglePopover();

  // The process-wide daemon-extension state and network-filter first run,
  // built on first use.
  SystemExtensionState& seState();
  NetworkFilterFirstRunCoordinator& netFilterCoordinator();
  // The daemon extension's upgrade check, built on first use.
  SEUpgradeCoordinator& seUpgradeCoordinator();
  // The tray entry, whose shield's click opens and closes the popover.
  StatusIcon& statusIcon();
  // Runs the network filter's first run and, when it ends ready, starts the
  // network-state relay (once for the process). Once the relay runs, brings
  // back whatever went: a filter still set up and on gets a new subscription
  // (the relay starts over), a configuration gone, not ours or switched off
  // a whole first run, with the relay paused for it. Launch, the first-run
  // banner's Retry and the setup checklist all come here. `done` runs on the
  // GUI thread after the run or the restart (not when a run was already
  // going on).
  void runFirstRunAndStartRelay(std::function<void()> done = {});

 private:
  void registerLaunchAgentIfNeeded();
  void installPreferenceEffects();
  tokens::Scheme scheme() const;
  bool setupGateOpen();
  // Opens the first-run wizard by itself once a fresh personal install is set up.
  void startOnboardingCoordinator();
  // The setup checklist window over the shared extension, status and filter models.
  void showSetupWindow();
  // Gives the wizard's window its daemon client, saver, preferences and lists.
  void installOnboardingWindows();

  // The relay, built and started once a first run ended ready.
  void startRelay(NetworkFilterFirstRunCoordinator& coordinator);

  std::string bundlePath_;
  bool devBuildTree_;
  FirstRunLimits firstRunLimits_;
  std::unique_ptr<PreferencesStore> prefs_;
  std::unique_ptr<AppAppearance> appearance_;
  std::unique_ptr<StatusViewModel> statusVM_;
  std::unique_ptr<LegacyAutoUpdateMigration> legacyMigration_;
  std::shared_ptr<AuthSession> authSession_;
  std::shared_ptr<AuthorizationServices> installedAuthorization_;
  std::unique_ptr<BreakGlassViewModel> bgVM_;
  std::unique_ptr<EventRetentionPush> retentionPush_;
  std::unique_ptr<AppUpdates> updates_;
  std::unique_ptr<EventsViewModel> eventsVM_;
  std::unique_ptr<PolicyViewModel> policyVM_;
  std::unique_ptr<WizardPolicySaving> wizardSaver_;
  std::unique_ptr<OnboardingCoordinator> onboardingCoordinator_;
  std::unique_ptr<MainWindowModel> mainModel_;
  std::unique_ptr<QMenu> trayMenu_;  // outlives the tray icon that shows it
  std::unique_ptr<StatusIcon> statusIcon_;
  std::unique_ptr<PopoverOpenObserver> popoverObserver_;
  std::unique_ptr<SystemExtensionState> seState_;
  std::unique_ptr<NetworkFilterFirstRunCoordinator> netFilterCoordinator_;
  std::unique_ptr<NetworkStateRelay> netFilterRelay_;
  std::unique_ptr<SEUpgradeCoordinator> seUpgradeCoordinator_;
  std::unique_ptr<CrashReportUploader> crashReports_;
  std::unique_ptr<BackgroundChecks> backgroundChecks_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<ReopenChannel> reopen_;
  QPointer<MainWindow> mainWindow_;
  bool firstPaintLogged_ = false;
  QPointer<SettingsWindow> settingsWindow_;
  QPointer<PopoverWindow> popover_;
};

}  // namespace vantorell::menu
