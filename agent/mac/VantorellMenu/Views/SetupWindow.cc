/*
 * Builds one top-level notice window and brings it to the front. show creates the widget only
 * while window_ is null; closing the window deletes it, which clears the QPointer, so the next
 * show builds a new one. Texts and colours are picked at creation, so calling show on an open
 * window does not read statusVM again.
 */
#include "VantorellMenu/Views/SetupWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/LogoMark.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

SetupWindowController& SetupWindowController::shared() {
  static SetupWindowController controller;
  return controller;
}

void SetupWindowController::show(StatusViewModel& statusVM) {
  if (!window_) {
    auto* w = new QWidget(nullptr, Qt::Window);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setObjectName(QStringLiteral("setup"));
    w->setWindowTitle(QObject::tr("Finish setting up Orvane"));
    ThemePalette theme = ThemePalette::of(nullptr);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
    w->setPalette(pal);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(10);
    column->addWidget(new LogoMark(ToQColor(tokens::kAccentBlue), 40), 0, Qt::AlignHCenter);
    QLabel* title = PlainLabel(QObject::tr("Not protected \u2014 finish setting up Orvane"), w);
    title->setFont(SystemFont(13));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    SetTextColour(title, ToQColor(theme.text().text));
    column->addWidget(title);
    QLabel* state = PlainLabel(statusVM.isHealthy() ? QObject::tr("The daemon is running but not enforcing yet.")
                                                    : QObject::tr("The Orvane daemon is not reachable."),
                               w);
    state->setFont(FontSmall());
    state->setAlignment(Qt::AlignCenter);
    SetTextColour(state, ToQColor(theme.text().textDim));
    column->addWidget(state);
    w->resize(420, 220);
    // Must follow resize, since the offset is half the window's size: 420 by 220 gives (209, 109),
    // which is taken from the screen's centre. Without a primary screen the position is left to
    // the window system.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      w->move(screen->availableGeometry().center() - w->rect().center());
    }
    DockFollowsWindowController::attach(w);
    window_ = w;
  }
  // Done on each call, for a reused window as well as a new one, before the window is shown and
  // activated.
  ApplicationActivationPolicyClient::shared().setActivationPolicy(ActivationPolicy::regular);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace vantorell::menu
