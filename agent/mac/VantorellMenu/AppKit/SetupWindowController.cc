/*
 * Shows one setup window, built on the first show() and reused afterwards, and gives its content
 * the actions it can trigger: starting the first run, opening a URL and closing the window. A
 * repeated show() refits the window and raises it, leaving the state objects passed that time
 * unused. The actions look up the controller's hooks when they run, so a hook can be set or
 * changed after the window was built.
 */
#include "VantorellMenu/AppKit/SetupWindowController.h"

#include <QGuiApplication>
#include <QLayout>

#include <algorithm>
#include <QScreen>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"
#include "VantorellMenu/Models/SettingsDeepLink.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/Views/Setup/SetupWindow.h"

namespace vantorell::menu {

SetupWindowController& SetupWindowController::shared() {
  static SetupWindowController controller;
  return controller;
}

SetupWindowContainer* SetupWindowController::container() const {
  return window_ ? window_->findChild<SetupWindowContainer*>() : nullptr;
}

void SetupWindowController::show(SystemExtensionState& seState, StatusViewModel& statusVM,
                                 NetworkFilterFirstRunCoordinator& netFilter) {
  // The window is not set to delete itself on close, so a closed one comes back here with the
  // container it already had.
  if (window_) {
    AppLog("SetupWindowController: show() \u2014 window already exists, fronting");
    fitToContent();
    bringForward();
    return;
  }
  auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  w->setObjectName(QStringLiteral("setup"));
  w->setWindowTitle(QObject::tr("Finish setting up Orvane"));
  SetupWindowContainer::Effects effects;
  effects.runFirstRunAndStartRelay = [this] {
    if (runFirstRunAndStartRelay) runFirstRunAndStartRelay();
  };
  effects.openURL = [this](const std::string& url) {
    // An installed hook has the last word, even when it returns false; the settings link is tried
    // only without one.
    if (openURL) return openURL(url);
    if (SettingsDeepLink::Open(url)) return true;
    AppLog("SetupWindowController: no settings pane to open for %s", url.c_str());
    return false;
  };
  effects.close = [this] { close(); };
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SetupWindowContainer(seState, statusVM, netFilter, std::move(effects), scheme, w));
  window_ = w;
  fitToContent();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    w->move(screen->availableGeometry().center() - w->rect().center());
  }
  DockFollowsWindowController::attach(w);
  AppLog("SetupWindowController: show() \u2014 created + fronting");
  bringForward();
}

void SetupWindowController::close() {
  AppLog("SetupWindowController: close()");
  if (window_) window_->close();
}

void SetupWindowController::fitToContent() {
  if (!window_ || !window_->layout()) return;
  // Activating the layout first brings the size hint up to date. The resize replaces whatever size
  // the user had given the window, though never below the minimum.
  window_->layout()->activate();
  const QSize fitting = window_->sizeHint();
  window_->resize(std::max(fitting.width(), kMinWidth), std::max(fitting.height(), kMinHeight));
}

void SetupWindowController::bringForward() {
  ApplicationActivationPolicyClient::shared().setActivationPolicy(ActivationPolicy::regular);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace vantorell::menu
