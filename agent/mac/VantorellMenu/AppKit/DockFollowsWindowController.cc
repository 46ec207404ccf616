/*
 * Ties the application's activation policy to a window's events. attach creates a controller as
 * the window's child, and its event filter then reports to the policy client: activation asks for
 * regular, while closing asks for whichever policy the other visible windows call for.
 */
#include "VantorellMenu/AppKit/DockFollowsWindowController.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace vantorell::menu {

ApplicationActivationPolicyClient& ApplicationActivationPolicyClient::shared() {
  static ApplicationActivationPolicyClient client;
  return client;
}

DockFollowsWindowController::DockFollowsWindowController(QWidget* window, ActivationPolicyClient& client,
                                                         OtherWindowsVisible otherVisible)
    : QObject(window), window_(window), client_(client), otherVisible_(std::move(otherVisible)) {
  setObjectName(QStringLiteral("DockFollowsWindowController"));
  window->installEventFilter(this);
}

DockFollowsWindowController* DockFollowsWindowController::attach(QWidget* window, ActivationPolicyClient& client,
                                                                 OtherWindowsVisible otherVisible) {
  // The name set in the constructor is the lookup key, so the two must match or a window would
  // gain a second controller. When one is found, the client and otherVisible passed in are
  // ignored.
  if (auto* existing = window->findChild<DockFollowsWindowController*>(QStringLiteral("DockFollowsWindowController"),
                                                                       Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  auto* controller = new DockFollowsWindowController(window, client, std::move(otherVisible));
  // A window that is already active has had its WindowActivate event before the filter was
  // installed.
  if (window->isActiveWindow()) client.setActivationPolicy(ActivationPolicy::regular);
  return controller;
}

bool DockFollowsWindowController::defaultOtherMainWindowsVisible(const QWidget* except) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == except || !w->isVisible()) continue;
    Qt::WindowType type = w->windowType();
    if (type == Qt::Window || type == Qt::Dialog) return true;
  }
  return false;
}

bool DockFollowsWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::WindowActivate) {
      client_.setActivationPolicy(ActivationPolicy::regular);
    } else if (event->type() == QEvent::Close) {
      // The closing window is still visible when Close arrives, so it is passed as the one to
      // leave out.
      client_.setActivationPolicy(otherVisible_(window_) ? ActivationPolicy::regular : ActivationPolicy::accessory);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vantorell::menu
