#include "VantorellMenu/AppKit/MainWindowCloseGuard.h"

#include <QEvent>
#include <QWidget>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"
#include "VantorellMenu/AppKit/WhenNothingModalIsUp.h"

namespace vantorell::menu {
namespace {
const char kGuardName[] = "MainWindowCloseGuard";
}

MainWindowCloseGuard::MainWindowCloseGuard(QWidget* window, IsDirty isDirty, OnSave onSave, OnDiscard onDiscard,
                                           SaveInFlight saveInFlight, SaveBlocked saveBlocked)
    : QObject(window),
      window_(window),
      isDirty_(std::move(isDirty)),
      onSave_(std::move(onSave)),
      onDiscard_(std::move(onDiscard)),
      saveInFlight_(std::move(saveInFlight)),
      saveBlocked_(std::move(saveBlocked)) {
  setObjectName(QString::fromLatin1(kGuardName));
}

MainWindowCloseGuard* MainWindowCloseGuard::install(QWidget* window, IsDirty isDirty, OnSave onSave,
                                                    OnDiscard onDiscard, SaveInFlight saveInFlight,
                                                    SaveBlocked saveBlocked) {
  if (auto* existing = window->findChild<MainWindowCloseGuard*>(QString::fromLatin1(kGuardName),
                                                                 Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  // The last filter installed sees an event first: the task-bar controller
  // goes in before the guard, so it hears only of closes that happen.
  DockFollowsWindowController::attach(window);
  auto* guard = new MainWindowCloseGuard(window, std::move(isDirty), std::move(onSave), std::move(onDiscard),
                                         std::move(saveInFlight), std::move(saveBlocked));
  window->installEventFilter(guard);
  return guard;
}

bool MainWindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::Close || closingAfterAnswer_) {
    return QObject::eventFilter(watched, event);
  }
  if (!isDirty_ || !isDirty_()) return QObject::eventFilter(watched, event);
  // The close waits for the answer; the window closes itself once the
  // answer allows it.
  event->ignore();
  presentUnsavedChangesAlert();
  return true;
}

void MainWindowCloseGuard::presentUnsavedChangesAlert() {
  if (alert_ && alert_->isVisible()) {
    alert_->raise();
    alert_->activateWindow();
    return;
  }
  QPointer<MainWindowCloseGuard> self(this);
  auto answer = [self](UnsavedChoice choice) {
    if (!self) return;
    // Answered: nothing restates the box while its answer is handled.
    self->alert_.clear();
    // The latest answer rules: a save answered before it no longer closes
    // the window when it lands (a later Cancel keeps it open).
    const int answered = ++self->answers_;
    switch (choice) {
      case UnsavedChoice::discard:
        if (self->onDiscard_) self->onDiscard_();
        if (self) self->closeWithoutAsking();
        return;
      case UnsavedChoice::save:
        if (!self->onSave_) return;
        // The window stays open while the save runs; a failed save leaves it
        // open with its draft (the editor reports the failure). An edit made
        // while the save was on its way is not in it: that draft is asked
        // about again rather than closed over.
        // A menu or a box of Qt's own may be up when the save lands (the
        // user went on meanwhile): the window closes once it has gone, never
        // under it.
        // Nor under a dialog of its own still open (an export's panel, a
        // rule being typed): the close waits until it is answered, so
        // nothing the user chose or typed there is lost.
        self->onSave_([self, answered](bool saved) {
          if (!self || !saved || self->answers_ != answered) return;
          WhenNothingModalIsUp(self, [self, answered] {
            if (!self || self->answers_ != answered) return;
            if (self->isDirty_ && self->isDirty_()) {
              self->presentUnsavedChangesAlert();
            } else {
              self->closeWithoutAsking();
            }
          }, self->window_);
        });
        return;
      case UnsavedChoice::cancel: return;
    }
  };
  alert_ = AskUnsavedChanges(UnsavedAlertKind::closeWindow, window_, std::move(answer),
                             saveInFlight_ && saveInFlight_(), saveBlocked_ ? saveBlocked_() : std::nullopt);
}

void MainWindowCloseGuard::restate() {
  if (!alert_) return;
  RestateUnsavedChangesAlert(alert_, UnsavedAlertKind::closeWindow, saveInFlight_ && saveInFlight_(),
                             saveBlocked_ ? saveBlocked_() : std::nullopt);
}

void MainWindowCloseGuard::closeWithoutAsking() {
  if (!window_) return;
  QPointer<MainWindowCloseGuard> self(this);
  closingAfterAnswer_ = true;
  window_->close();
  if (self) closingAfterAnswer_ = false;
}

}  // namespace vantorell::menu
