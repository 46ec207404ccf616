#include "VantorellMenu/VantorellMenuApp.h"

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QUrl>
#include <QApplication>
#include <QSessionManager>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VantorellMenu/AppKit/AppDelegate.h"
#include "VantorellMenu/AppKit/AppNotificationCenter.h"
#include "VantorellMenu/AppKit/DockFollowsWindowController.h"
#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/AppKit/SystemSavePanel.h"
#include "VantorellMenu/AppKit/PopoverOpenObserver.h"
#include "VantorellMenu/AppKit/ReopenChannel.h"
#include "VantorellMenu/AppKit/InputLoopFilter.h"
#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"
#include "VantorellMenu/Authorization/ApplicationAuthorization.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Authorization/PasswordLAContext.h"
#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "VantorellMenu/CtlClient/AuthSession.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Models/VersionCompat.h"
#include "VantorellMenu/NetworkFilter/NEFilterStateProbe.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/NetworkFilter/NetworkStateRelay.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/Onboarding/OnboardingCoordinator.h"
#include "VantorellMenu/Onboarding/SetupState.h"
#include "VantorellMenu/Onboarding/WizardPolicySaving.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Shell/DevBuildTree.h"
#include "VantorellMenu/Theme/AppAppearance.h"
#include "VantorellMenu/Shell/SingletonLock.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/BackgroundChecks.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"
#include "VantorellMenu/ViewModels/EventRetentionPush.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/LegacyAutoUpdateMigration.h"
#include "VantorellMenu/Updates/UpdateController.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/ViewModels/AppUpdates.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/Settings/SettingsWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "platform/fsroot/root_path.h"
#include "platform/system_extensions/linux_extension_manager.h"
#include "platform/login_item/login_item.h"

namespace vantorell::menu {
namespace {

// Notes the first paint of the process's first main window in the log: the
// start-up time a user sees, measured from outside.
class FirstPaintLog : public QObject {
 public:
  explicit FirstPaintLog(QWidget* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      AppLog("VantorellMenu: main window first painted");
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};

}  // namespace

VantorellMenuApp::VantorellMenuApp(std::string bundlePath, FirstRunLimits firstRunLimits)
    : bundlePath_(std::move(bundlePath)), devBuildTree_(IsDevBuildTree(bundlePath_)), firstRunLimits_(firstRunLimits) {}

VantorellMenuApp::~VantorellMenuApp() {
  // The windows read services this object owns: none may outlive it, nor
  // may the shared setup and wizard controllers keep a way back to it.
  delete settingsWindow_.data();
  delete popover_.data();
  delete mainWindow_.data();
  SetupWindowController& setup = SetupWindowController::shared();
  delete setup.window();
  setup.runFirstRunAndStartRelay = nullptr;
  OnboardingWindowController& wizard = OnboardingWindowController::shared();
  delete wizard.window();
  wizard.setServices({});
  // A first run in hand pauses and resumes the relay: it ends first.
  netFilterCoordinator_.reset();
  netFilterRelay_.reset();
  // The process-wide rights go with the application that installed them
  // (unless another took their place since).
  if (installedAuthorization_ && DefaultAuthorizationServices() == installedAuthorization_) {
    SetDefaultAuthorizationServices(nullptr);
  }
}

bool VantorellMenuApp::start(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kProbeFlag) == 0) {
      NEFilterStateProbe::runAndExit();
    }
  }

  // The version About shows is the one updates compare against.
  if (QCoreApplication::applicationVersion().isEmpty()) {
    if (std::optional<std::string> version = VersionCompat::menuBundleVersionRaw()) {
      QCoreApplication::setApplicationVersion(QString::fromStdString(*version));
    }
  }
  const std::string home = vantorell::mac::UserHomeFolder();
  SingletonLock lock = SingletonLock::acquire(home);
  switch (lock.outcome) {
    case SingletonLock::Outcome::openFailed:
      AppLog("VantorellMenu: singleton lock open() failed (%s) \u2014 proceeding without singleton guard",
             lock.openError.c_str());
      break;
    case SingletonLock::Outcome::heldElsewhere:
      AppLog("VantorellMenu: another instance holds the singleton lock \u2014 exiting");
      // Launching again is how the user asks the running one for its window.
      if (!ReopenChannel::requestReopen(ReopenChannel::socketPath(home))) {
        AppLog("VantorellMenu: the running instance did not take the reopen request");
      }
      return false;
    case SingletonLock::Outcome::acquired: break;  // held until the process ends
  }

  prefs_ = std::make_unique<PreferencesStore>();
  ToolTipDelayStyle::install(*prefs_, kToolTipDelayKey);
  InputLoopFilter::install(*QCoreApplication::instance());
  statusVM_ = std::make_unique<StatusViewModel>(*prefs_);
  // The built-in tool list: fetched once now, then whenever the poll sees a
  // new daemon epoch or the daemon back after an outage.
  BundledAgentRegistry::shared().setClient(BundledAgentRegistry::clientFor(CtlClient::defaultSocketPath()));
  statusVM_->setRegistry(&BundledAgentRegistry::shared());
  BundledAgentRegistry::shared().refetchIfNeeded(std::nullopt);
  // Both the presence check and the rights ask the account password in the
  // same dialog; PAM checks the first, the authority service the second.
  // The prompt opens later, in a queued call on the GUI thread: it reads the
  // scheme through a guard, so a call still queued when this object goes
  // reads nothing freed (the prompt then opens in the light scheme).
  QPointer<VantorellMenuApp> self(this);
  auto askPassword = [self](const std::string& message) {
    return AskAccountPassword(message, [self] { return self ? self->scheme() : tokens::Scheme::light; });
  };
  LAContextFactory presence = vantorell::mac::MakePasswordLAContextFactory(askPassword);
  authSession_ = std::make_shared<AuthSession>(presence);
  installedAuthorization_ = InstallApplicationAuthorization(askPassword);
  BreakGlassViewModel::Options bgOptions;
  bgOptions.auth = authSession_;
  bgOptions.prefs = prefs_.get();
  bgVM_ = std::make_unique<BreakGlassViewModel>(std::move(bgOptions));
  retentionPush_ = std::make_unique<EventRetentionPush>(CtlClient::defaultSocketPath());
  updates_ = std::make_unique<AppUpdates>(CtlClient::defaultSocketPath(), *statusVM_, *prefs_,
                                          UpdateController::productionDeps(CtlClient::defaultSocketPath()));
  appearance_ = std::make_unique<AppAppearance>([this] { return prefs_->appearance(); });
  installPreferenceEffects();
  appearance_->apply();
  // The user's retention whenever a status shows a daemon run that holds a
  // shorter one (one started after the application); never a shorter one
  // unasked.
  QObject::connect(statusVM_.get(), &StatusViewModel::replied, retentionPush_.get(), [this] {
    if (statusVM_->health() == DaemonHealth::healthy && statusVM_->status()) {
      retentionPush_->onStatus(*statusVM_->status(), *prefs_);
    }
  });
  // What the daemon says of the network filter: one that stopped, enforces
  // older rules or can't read its rules is not shown as set up, and the
  // Retry it then offers sets it up again (a stopped one started).
  QObject::connect(statusVM_.get(), &StatusViewModel::replied, this, [this] {
    if (statusVM_->health() == DaemonHealth::healthy && statusVM_->status()) {
      netFilterCoordinator().setFilterTrouble(NetworkFilterTrouble(*statusVM_->status()));
    }
  });
  // The history deletion asks the owner in the application's own dialog and
  // takes the policy-write right from the process-wide authorization.
  EventsViewModel::Options eventsOptions;
  eventsOptions.authContext = presence;
  eventsVM_ = std::make_unique<EventsViewModel>(std::move(eventsOptions));
  mainModel_ = std::make_unique<MainWindowModel>(*statusVM_, *bgVM_, *eventsVM_);
  MainWindowModel::Hooks hooks;
  hooks.setupGateOpen = [this] { return setupGateOpen(); };
  // What the window shows of the filter is read again with the extension.
  hooks.refreshExtensionState = [this] {
    seState().refresh();
    netFilterCoordinator().confirmFilterOn();
  };
  mainModel_->setHooks(std::move(hooks));
  mainModel_->followSetupGate(seState(), netFilterCoordinator());
  policyVM_ = std::make_unique<PolicyViewModel>();
  mainModel_->attachPolicy(*policyVM_);

  installOnboardingWindows();

  registerLaunchAgentIfNeeded();
  // From a development build tree the launch leaves the poll alone (the
  // windows still refresh what they show). Otherwise every status read
  // first carries an older release's update preference to the daemon.
  if (!devBuildTree_) {
    legacyMigration_ = LegacyAutoUpdateMigration::install(*statusVM_, *prefs_, CtlClient::defaultSocketPath());
    statusVM_->start();
  }
  // The daemon extension's state, then the network filter's first run and
  // the relay; not from a development build tree, where no extension is
  // installed.
  if (!devBuildTree_) {
    seState().refresh();
    runFirstRunAndStartRelay();
  }
  // At launch and every 4 hours, whatever the tree: the update offer, the
  // extension's upgrade check and, when the preference allows it, the
  // crash-report sweep.
  BackgroundChecks::Parts background;
  background.updateOffer = &updates_->offer();
  background.seUpgrade = &seUpgradeCoordinator();
  crashReports_ =
      std::make_unique<CrashReportUploader>(CrashReportUploader::productionConfig(CtlClient::defaultSocketPath()));
  background.crashReports = crashReports_.get();
  background.prefs = prefs_.get();
  backgroundChecks_ = std::make_unique<BackgroundChecks>(background);
  backgroundChecks_->start();

  statusIcon_ = std::make_unique<StatusIcon>(*statusVM_);
  popoverObserver_ = std::make_unique<PopoverOpenObserver>();
  popoverObserver_->onOpen = [this] {
    statusVM_->handlePopoverOpened();
    netFilterCoordinator().confirmFilterOn();
    // The pill counts a running pause down from the daemon's own end time.
    if (statusVM_->status() && statusVM_->status()->breakGlass) bgVM_->refreshStatus();
    AppNotificationCenter::shared().post(kPopoverOpenedNotification);
  };
  popoverObserver_->onClose = [this] { statusVM_->handlePopoverClosed(); };
  popoverObserver_->start();

  AppDelegate::Surfaces surfaces;
  surfaces.gateOpen = [this] { return setupGateOpen(); };
  // From a development build tree the launch decides nothing.
  surfaces.seFailedOrNotActivated = [this] { return !devBuildTree_ && seState().isFailedOrNotActivated(); };
  surfaces.statusNotKnownYet = [this] {
    return statusVM_->protection().notKnownYet();
  };
  surfaces.showSetup = [this] { showSetupWindow(); };
  surfaces.showMain = [this] { showMainWindow(); };
  surfaces.showPopover = [this] { togglePopover(); };
  surfaces.setActivationPolicy = [](ActivationPolicy policy) {
    ApplicationActivationPolicyClient::shared().setActivationPolicy(policy);
  };
  surfaces.dismissPopover = [] { AppNotificationCenter::shared().post(kDismissPopoverNotification); };
  delegate_ = std::make_unique<AppDelegate>(devBuildTree_, surfaces);
  if (lock.outcome == SingletonLock::Outcome::acquired) {
    reopen_ = std::make_unique<ReopenChannel>();
    std::string error;
    auto onReopen = [this] {
      AppLog("VantorellMenu: reopen requested by a second launch");
      delegate_->handleReopen();
    };
    if (!reopen_->listen(ReopenChannel::socketPath(home), onReopen, &error)) {
      AppLog("VantorellMenu: cannot listen for reopen requests (%s)", error.c_str());
    }
  }
  // The quit guard asks about the same draft the window's close guard does.
  delegate_->dirtyChecker = [this] { return mainModel_->isDirty(); };
  delegate_->saveHandler = [this](std::function<void(bool)> done) { mainModel_->saveIfAllowed(std::move(done)); };
  delegate_->discardHandler = [this] { mainModel_->discardDraft(); };
  delegate_->saveInFlight = [this] { return mainModel_->saveInFlight(); };
  delegate_->saveBlocked = [this] { return mainModel_->saveBlockedReason(); };
  QObject::connect(mainModel_.get(), &MainWindowModel::changed, delegate_.get(),
                   [this] { delegate_->restateQuitQuestion(); });
  // The session ending asks the same question; "Cancel" keeps the session.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    answerSessionEnd(manager.allowsInteraction(), [&manager] { manager.cancel(); });
  });
  trayMenu_ = std::make_unique<QMenu>();
  trayMenu_->addAction(QStringLiteral("Open Orvane"), this, [this] { showMainWindow(); });
  trayMenu_->addSeparator();
  trayMenu_->addAction(QStringLiteral("Quit Orvane"), this, [this] { requestQuit(); });
  statusIcon_->tray().setContextMenu(trayMenu_.get());
  connect(statusIcon_.get(), &StatusIcon::activated, this, &VantorellMenuApp::togglePopover);

  // Without a tray host there is no shield to click: the main window opens.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) showMainWindow();
  QMetaObject::invokeMethod(delegate_.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
  startOnboardingCoordinator();
  return true;
}

tokens::Scheme VantorellMenuApp::scheme() const { return appearance_->scheme(); }

bool VantorellMenuApp::setupGateOpen() {
  // The one definition of a completed setup, over the shared models.
  const std::optional<DaemonStatus>& status = statusVM_->status();
  return SetupState::compute(seState().status(), seState().rebootRequired(),
                             statusVM_->protection(), netFilterCoordinator().uiState(),
                             status ? status->setupReason : std::nullopt, statusVM_->currentEdition())
      .gateOpen;
}

void VantorellMenuApp::startOnboardingCoordinator() {
  // Development trees open the wizard only by hand (the delegate logs the
  // skipped launch auto-open once).
  if (devBuildTree_) return;
  OnboardingCoordinator::Deps deps;
  deps.inputs = [this] {
    return OnboardingCoordinator::liveInputs(*statusVM_, seState(), netFilterCoordinator(), *prefs_);
  };
  deps.fetchVersion = OnboardingCoordinator::versionFetcher(CtlClient::defaultSocketPath());
  onboardingCoordinator_ = std::make_unique<OnboardingCoordinator>(std::move(deps));
  onboardingCoordinator_->setOpen([] { OnboardingWindowController::shared().show(); });
  onboardingCoordinator_->start();
}

void VantorellMenuApp::showSetupWindow() {
  netFilterCoordinator().confirmFilterOn();
  SetupWindowController& setup = SetupWindowController::shared();
  setup.scheme = scheme();
  setup.show(seState(), *statusVM_, netFilterCoordinator());
}

void VantorellMenuApp::installOnboardingWindows() {
  SetupWindowController::shared().runFirstRunAndStartRelay = [this] { runFirstRunAndStartRelay(); };
  wizardSaver_ = std::make_unique<PolicyViewModelSaver>(*policyVM_);
  OnboardingWindowController::Services services;
  services.makeSource = [] { return std::make_shared<CtlClient>(CtlClient::defaultSocketPath()); };
  services.saver = wizardSaver_.get();
  services.prefs = prefs_.get();
  services.bundled = [] { return BundledAgentRegistry::shared().snapshot(); };
  services.status = statusVM_.get();
  services.exportPolicy = [](const LocalPolicy& policy, QWidget* window,
                             std::function<void(PolicyExport::Outcome)> done) {
    SystemSavePanel::open(window, PolicyExport::panelRequest(false, std::time(nullptr)),
                          [policy, done = std::move(done)](const std::optional<std::string>& path) {
                            done(PolicyExport::writeChosen(policy, path));
                          });
  };
  services.scheme = [this] { return scheme(); };
  OnboardingWindowController::shared().setServices(std::move(services));
}

void VantorellMenuApp::answerSessionEnd(bool mayInteract, const std::function<void()>& cancelEnd) {
  // Without leave to ask, nothing is asked and the draft is left untouched:
  // neither saved nor discarded behind the user's back.
  if (!mainModel_->isDirty() || !mayInteract) return;
  // The question answers after this handler returns: the session's end is
  // cancelled meanwhile, and the application quits on the answer (at once
  // for Discard, once the save lands for Save).
  cancelEnd();
  delegate_->requestQuit([] { QCoreApplication::quit(); });
}

void VantorellMenuApp::requestQuit() {
  delegate_->requestQuit([] { QCoreApplication::quit(); });
}

void VantorellMenuApp::showMainWindow() {
  if (!mainWindow_) {
    MainWindow::Actions actions;
    actions.onFinishSetup = [this] { showSetupWindow(); };
    actions.onRetryNetworkFilter = [this] { runFirstRunAndStartRelay(); };
    actions.onSetupWizard = [] { OnboardingWindowController::shared().show(); };
    actions.onQuit = [this] { requestQuit(); };
    actions.onBreakGlass = [this] { showBreakGlassDialog(); };
    mainWindow_ = new MainWindow(*mainModel_, scheme(), actions, prefs_.get());
    auto* settings = new QAction(tr("Settings…"), mainWindow_);
    settings->setShortcut(QKeySequence::Preferences);
    connect(settings, &QAction::triggered, this, [this] { showSettingsWindow(); });
    mainWindow_->addAction(settings);
    mainWindow_->showAnnouncements(AnnouncementCache(), VersionCompat::menuBundleVersionRaw().value_or("0.0.0"));
    mainWindow_->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow_->resize(1100, 680);
    DockFollowsWindowController::attach(mainWindow_);
    if (!firstPaintLogged_) {
      firstPaintLogged_ = true;
      new FirstPaintLog(mainWindow_);
    }
  }
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void VantorellMenuApp::showSettingsWindow() {
  if (!settingsWindow_) {
    SettingsServices services;
    services.prefs = prefs_.get();
    services.status = statusVM_.get();
    updates_->serve(services);
    services.events = eventsVM_.get();
    services.retention = retentionPush_.get();
    services.socketPath = CtlClient::defaultSocketPath();
    services.appVersion = QApplication::applicationVersion();
    settingsWindow_ = new SettingsWindow(std::move(services), scheme());
    settingsWindow_->setAttribute(Qt::WA_DeleteOnClose);
    DockFollowsWindowController::attach(settingsWindow_);
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void VantorellMenuApp::showBreakGlassDialog() {
  BreakGlassDialog::Inputs inputs;
  inputs.edition = mainModel_->caps().edition;
  inputs.auditUploadEnabled = mainModel_->appState().settings.localPolicyAuditUpload;
  inputs.initialDurationSeconds = prefs_->bgDefaultDurationSeconds();
  inputs.maxSessionSeconds = prefs_->bgMaxSessionSeconds();
  auto* dialog = new BreakGlassDialog(inputs, scheme(),
                                      [this](const std::string& justification, int64_t ttlSeconds) {
                                        bgVM_->enable(justification, ttlSeconds);
                                      },
                                      mainWindow_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void VantorellMenuApp::installPreferenceEffects() {
  PreferencesStore::Effects effects;
  // Every open window, the popover, dialogs and alerts included.
  effects.applyAppearance = [this](AppearanceMode) { appearance_->apply(); };
  effects.applyStartAtLogin = [this](bool on) {
    if (devBuildTree_) return;
    vantorell::mac::LoginItem item(kLoginItemName, bundlePath_);
    std::string error;
    if (!(on ? item.registerItem(&error) : item.unregisterItem(&error))) {
      AppLog("startAtLogin toggle failed: %s", error.c_str());
    }
  };
  effects.pushEventRetention = [this](int64_t days) { retentionPush_->push(days); };
  prefs_->setEffects(std::move(effects));
}

SystemExtensionState& VantorellMenuApp::seState() {
  if (!seState_) seState_ = std::make_unique<SystemExtensionState>(SystemExtensionState::productionDeps());
  return *seState_;
}

NetworkFilterFirstRunCoordinator& VantorellMenuApp::netFilterCoordinator() {
  if (!netFilterCoordinator_) {
    netFilterCoordinator_ = std::make_unique<NetworkFilterFirstRunCoordinator>(
        NetworkFilterFirstRunCoordinator::productionSteps(
            CtlClient::defaultSocketPath(), PlatformFilterManager::defaultDir(),
            std::make_shared<vantorell::mac::LinuxSystemExtensionManager>(
                vantorell::mac::LinuxSystemExtensionManager::DefaultComponents()),
            firstRunLimits_));
  }
  return *netFilterCoordinator_;
}

SEUpgradeCoordinator& VantorellMenuApp::seUpgradeCoordinator() {
  if (!seUpgradeCoordinator_) {
    // An installed upgrade drops the snoozes of the versions it replaced.
    seUpgradeCoordinator_ = std::make_unique<SEUpgradeCoordinator>(SEUpgradeCoordinator::productionDeps(
        CtlClient::defaultSocketPath(),
        std::make_shared<vantorell::mac::LinuxSystemExtensionManager>(
            vantorell::mac::LinuxSystemExtensionManager::DefaultComponents()),
        [this](const std::string& justInstalled) { UpdateSnoozeStore(*prefs_).cleanupAfterInstall(justInstalled); }));
  }
  return *seUpgradeCoordinator_;
}

void VantorellMenuApp::runFirstRunAndStartRelay(std::function<void()> done) {
  NetworkFilterFirstRunCoordinator& coordinator = netFilterCoordinator();
  if (netFilterRelay_ && !coordinator.isRunning()) {
    // The daemon serves one network-state subscriber, and once the relay
    // runs it is that subscriber for good. A filter still set up and on
    // needs only a new subscription: the relay starts over, and its reason
    // stays shown until a state gets through. Anything else (the
    // configuration gone, not ours, switched off) needs a whole first run,
    // which pauses the relay for its length.
    coordinator.confirmFilterOn([this, &coordinator, done = std::move(done)](bool on) {
      if (on && coordinator.uiState().kind == FirstRunUiState::Kind::ready) {
        netFilterRelay_->retryNow();
        if (done) done();
        return;
      }
      coordinator.runFirstRun(done);
    });
    return;
  }
  coordinator.runFirstRun([this, &coordinator, done = std::move(done)] {
    if (coordinator.uiState().kind == FirstRunUiState::Kind::ready) startRelay(coordinator);
    if (done) done();
  });
}

void VantorellMenuApp::startRelay(NetworkFilterFirstRunCoordinator& coordinator) {
  if (netFilterRelay_) return;
  const std::string socketPath = CtlClient::defaultSocketPath();
  netFilterRelay_ = std::make_unique<NetworkStateRelay>(
      [socketPath](const CancellationToken& cancel, const std::function<void()>& onReady,
                   const std::function<void(std::string)>& onPayload) {
        CtlClient(socketPath).subscribeNetworkState(cancel, onReady, onPayload);
      },
      std::make_shared<PlatformFilterManager>(PlatformFilterManager::defaultDir()), std::make_shared<RealSleepClock>());
  // A relay that keeps failing shows in the banner and the checklist, not
  // only in the log, and a filter it finds off is no longer shown as on.
  // Told through this object, which outlives the relay's threads.
  netFilterRelay_->setFailureObserver([this](const std::optional<std::string>& error) {
    QMetaObject::invokeMethod(
        this, [this, error] { if (netFilterCoordinator_) netFilterCoordinator_->setRelayFailure(error); },
        Qt::QueuedConnection);
  });
  netFilterRelay_->setFilterOffObserver([this](const std::string& why) {
    QMetaObject::invokeMethod(
        this, [this, why] { if (netFilterCoordinator_) netFilterCoordinator_->filterWentOff(why); },
        Qt::QueuedConnection);
  });
  netFilterRelay_->start();
  NetworkStateRelay* relay = netFilterRelay_.get();
  coordinator.setRelayControl({[relay] { relay->pause(); }, [relay] { relay->resume(); }});
}

StatusIcon& VantorellMenuApp::statusIcon() { return *statusIcon_; }

void VantorellMenuApp::togglePopover() {
  if (popover_ && popover_->isVisible()) {
    popover_->close();
    return;
  }
  if (!popover_) {
    PopoverRoot::Setup setup;
    setup.gateOpen = [this] { return setupGateOpen(); };
    setup.showSetupWindow = [this] { showSetupWindow(); };
    // Read again at each showing, whatever the tree, as the main window does.
    setup.extensionState = &seState();
    PopoverEnvironment env;
    env.menuVersionRaw = VersionCompat::menuBundleVersionRaw();
    env.breakGlassSecondsLeft = [this] { return bgVM_->status().secondsRemaining(); };
    env.openMainWindow = [this] {
      ApplicationActivationPolicyClient::shared().setActivationPolicy(ActivationPolicy::regular);
      showMainWindow();
    };
    env.openSettings = [this] { showSettingsWindow(); };
    env.quit = [this] { requestQuit(); };
    env.seUpgrade = &seUpgradeCoordinator();
    env.netFilter = &netFilterCoordinator();
    env.retryFirstRun = [this] { runFirstRunAndStartRelay(); };
    env.updateOffer = &updates_->offer();
    env.openLink = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    env.registry = [] {
      const BundledAgentRegistry& registry = BundledAgentRegistry::shared();
      return std::optional<BuiltInToolsSnapshot>(BuiltInToolsSnapshot{registry.snapshot(), registry.isLive()});
    };
    popover_ = new PopoverWindow(*statusVM_, std::move(setup), std::move(env), scheme());
    popover_->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(bgVM_.get(), &BreakGlassViewModel::changed, popover_, [p = popover_] {
      if (PopoverContent* content = p->root()->content()) content->rebuild();
    });
    connect(&BundledAgentRegistry::shared(), &BundledAgentRegistry::changed, popover_, [p = popover_] {
      if (PopoverContent* content = p->root()->content()) content->rebuild();
    });
  }
  popover_->openAt(statusIcon_->tray().geometry());
}

void VantorellMenuApp::registerLaunchAgentIfNeeded() {
  vantorell::mac::LoginItem item(kLoginItemName, bundlePath_);
  using Status = vantorell::mac::LoginItem::Status;
  Status status = item.status();
  std::string error;
  if (devBuildTree_) {
    AppLog("VantorellMenu: running from dev build tree (%s) \u2014 skipping LaunchAgent register",
           bundlePath_.c_str());
    if (status != Status::notRegistered && status != Status::notFound) {
      if (item.unregisterItem(&error)) {
        AppLog("VantorellMenu: unregistered stale dev-path LaunchAgent");
      } else {
        AppLog("VantorellMenu: stale unregister failed: %s", error.c_str());
      }
    }
    return;
  }
  switch (status) {
    case Status::notRegistered:
    case Status::notFound:
      if (!prefs_->boolean(kStartAtLoginKey).value_or(true)) {
        AppLog("VantorellMenu: startAtLogin pref off, skipping LaunchAgent register");
      } else if (item.registerItem(&error)) {
        AppLog("VantorellMenu: LaunchAgent registered");
      } else {
        AppLog("VantorellMenu: LaunchAgent register failed: %s", error.c_str());
      }
      break;
    case Status::requiresApproval:
      AppLog("VantorellMenu: LaunchAgent requires user approval (System Settings \u2192 General \u2192 Login Items)");
      break;
    case Status::enabled: break;
  }
}

}  // namespace vantorell::menu
