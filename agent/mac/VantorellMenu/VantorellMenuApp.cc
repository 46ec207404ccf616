#include "VantorellMenu/VantorellMenuApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPalette>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "VantorellMenu/AppKit/AppDelegate.h"
#include "VantorellMenu/AppKit/AppNotificationCenter.h"
#include "VantorellMenu/AppKit/DockFollowsWindowController.h"
#include "VantorellMenu/AppKit/PopoverOpenObserver.h"
#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/VersionCompat.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Shell/DevBuildTree.h"
#include "VantorellMenu/Shell/SingletonLock.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/SetupWindow.h"
#include "platform/fsroot/root_path.h"
#include "platform/login_item/login_item.h"

namespace vantorell::menu {
namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/var/empty";
}

// The network filter's state as one JSON line. This platform has no
// system-managed content filter to ask, so the answer says so.
void PrintNetFilterProbe() {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("isEnabled");
  w.Bool(false);
  w.Key("hasProviderConfiguration");
  w.Bool(false);
  w.Key("error");
  w.String("no system content-filter configuration on this platform");
  w.EndObject();
  std::printf("%s\n", out.GetString());
  std::fflush(stdout);
}

}  // namespace

VantorellMenuApp::VantorellMenuApp(std::string bundlePath)
    : bundlePath_(std::move(bundlePath)), devBuildTree_(IsDevBuildTree(bundlePath_)) {}

VantorellMenuApp::~VantorellMenuApp() {
  delete popover_.data();
  delete mainWindow_.data();
}

bool VantorellMenuApp::start(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kProbeFlag) == 0) {
      PrintNetFilterProbe();
      return false;
    }
  }

  SingletonLock lock = SingletonLock::acquire(vantorell::mac::ResolveBuiltinPath(Home()));
  switch (lock.outcome) {
    case SingletonLock::Outcome::openFailed:
      AppLog("VantorellMenu: singleton lock open() failed (%s) \u2014 proceeding without singleton guard",
             lock.openError.c_str());
      break;
    case SingletonLock::Outcome::heldElsewhere:
      AppLog("VantorellMenu: another instance holds the singleton lock \u2014 exiting");
      return false;
    case SingletonLock::Outcome::acquired: break;  // held until the process ends
  }

  prefs_ = std::make_unique<PreferencesStore>();
  prefs_->setInteger(kToolTipDelayKey, 400);
  statusVM_ = std::make_unique<StatusViewModel>(*prefs_);
  bgVM_ = std::make_unique<BreakGlassViewModel>();
  eventsVM_ = std::make_unique<EventsViewModel>();
  mainModel_ = std::make_unique<MainWindowModel>(*statusVM_, *bgVM_, *eventsVM_);
  MainWindowModel::Hooks hooks;
  hooks.setupGateOpen = [this] { return setupGateOpen(); };
  mainModel_->setHooks(std::move(hooks));

  registerLaunchAgentIfNeeded();
  // From a development build tree the launch leaves the poll alone (the
  // windows still refresh what they show).
  if (!devBuildTree_) statusVM_->start();

  statusIcon_ = std::make_unique<StatusIcon>(*statusVM_);
  popoverObserver_ = std::make_unique<PopoverOpenObserver>();
  popoverObserver_->onOpen = [this] {
    statusVM_->handlePopoverOpened();
    // The pill counts a running pause down from the daemon's own end time.
    if (statusVM_->status() && statusVM_->status()->breakGlass) bgVM_->refreshStatus();
    AppNotificationCenter::shared().post(kPopoverOpenedNotification);
  };
  popoverObserver_->onClose = [this] { statusVM_->handlePopoverClosed(); };
  popoverObserver_->start();

  AppDelegate::Surfaces surfaces;
  surfaces.gateOpen = [this] { return setupGateOpen(); };
  surfaces.seFailedOrNotActivated = [] { return false; };
  surfaces.showSetup = [this] { SetupWindowController::shared().show(*statusVM_); };
  surfaces.showMain = [this] {
    showMainWindow();
    if (popover_ && popover_->isVisible()) AppNotificationCenter::shared().post(kDismissPopoverNotification);
  };
  surfaces.showPopover = [this] { togglePopover(); };
  delegate_ = std::make_unique<AppDelegate>(devBuildTree_, surfaces);
  connect(statusIcon_.get(), &StatusIcon::activated, this, &VantorellMenuApp::togglePopover);

  // Without a tray host there is no shield to click: the main window opens.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) showMainWindow();
  QMetaObject::invokeMethod(delegate_.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
  return true;
}

tokens::Scheme VantorellMenuApp::scheme() const {
  std::optional<std::string> mode = prefs_->text(kAppearanceKey);
  if (mode == "light") return tokens::Scheme::light;
  if (mode == "dark") return tokens::Scheme::dark;
  // "system": the platform palette's lightness decides.
  return QApplication::palette().color(QPalette::Window).lightness() < 128 ? tokens::Scheme::dark
                                                                           : tokens::Scheme::light;
}

bool VantorellMenuApp::setupGateOpen() const {
  // The extension reports activated and the network filter's first run ready
  // until their own views land, so the gate follows the daemon's protection.
  return ProtectionState::derive(statusVM_->status(), statusVM_->health()).isProtected();
}

void VantorellMenuApp::showMainWindow() {
  if (!mainWindow_) {
    MainWindow::Actions actions;
    actions.onFinishSetup = [this] { SetupWindowController::shared().show(*statusVM_); };
    mainWindow_ = new MainWindow(*mainModel_, scheme(), actions);
    mainWindow_->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow_->resize(1100, 680);
    DockFollowsWindowController::attach(mainWindow_);
  }
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void VantorellMenuApp::togglePopover() {
  if (popover_ && popover_->isVisible()) {
    popover_->close();
    return;
  }
  if (!popover_) {
    PopoverRoot::Setup setup;
    setup.gateOpen = [this] { return setupGateOpen(); };
    setup.showSetupWindow = [this] { SetupWindowController::shared().show(*statusVM_); };
    PopoverEnvironment env;
    env.menuVersionRaw = VersionCompat::menuBundleVersionRaw();
    env.breakGlassSecondsLeft = [this] { return bgVM_->status().secondsRemaining(); };
    env.openMainWindow = [this] {
      ApplicationActivationPolicyClient::shared().setActivationPolicy(ActivationPolicy::regular);
      showMainWindow();
    };
    // Until the settings window lands, settings live in the main window.
    env.openSettings = env.openMainWindow;
    env.quit = [this] { requestQuit(); };
    popover_ = new PopoverWindow(*statusVM_, std::move(setup), std::move(env), scheme());
    popover_->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(bgVM_.get(), &BreakGlassViewModel::changed, popover_, [p = popover_] {
      if (PopoverContent* content = p->root()->content()) content->rebuild();
    });
  }
  popover_->openAt(statusIcon_->tray().geometry());
}

void VantorellMenuApp::requestQuit() {
  auto ask = [] {
    QMessageBox box(QMessageBox::Warning, tr("Save changes to your policy?"),
                    tr("Your edits will be lost if you quit without saving."));
    QPushButton* save = box.addButton(tr("Save & Apply"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(tr("Discard Changes"), QMessageBox::DestructiveRole);
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == save) return AppDelegate::QuitChoice::save;
    if (box.clickedButton() == discard) return AppDelegate::QuitChoice::discard;
    return AppDelegate::QuitChoice::cancel;
  };
  auto later = [](bool quit) {
    if (quit) QApplication::quit();
  };
  if (delegate_->applicationShouldTerminate(ask, later) == AppDelegate::QuitReply::terminateNow) QApplication::quit();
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
