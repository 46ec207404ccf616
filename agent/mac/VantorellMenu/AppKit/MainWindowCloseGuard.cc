#include "VantorellMenu/AppKit/MainWindowCloseGuard.h"

#include <QEvent>
#include <QWidget>

#include "VantorellMenu/AppKit/DockFollowsWindowController.h"

namespace vantorell::menu {
namespace {
const char kGuardName[] = "MainWindowCloseGuard";
}

MainWindowCloseGuard::MainWindowCloseGuard(QWidget* window, IsDirty isDirty, OnSave onSave, OnDiscard onDiscard)
    : QObject(window),
      window_(window),
      isDirty_(std::move(isDirty)),
      onSave_(std::move(onSave)),
      onDiscard_(std::move(onDiscard)) {
  setObjectName(QString::fromLatin1(kGuardName));
}

MainWindowCloseGuard* MainWindowCloseGuard::install(QWidget* window, IsDirty isDirty, OnSave onSave,
                                                    OnDiscard onDiscard) {
  if (auto* existing = window->findChild<MainWindowCloseGuard*>(QString::fromLatin1(kGuardName),
                                                                 Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  // The last filter installed sees an event first: the task-bar controller
  // goes in before the guard, so it hears only of closes that happen.
  DockFollowsWindowController::attach(window);
  auto* guard = new MainWindowCloseGuard(window, std::move(isDirty), std::move(onSave), std::move(onDiscard));
  window->installEventFilter(guard);
  return guard;
}

bool MainWindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::Close || closingAfterSave_) {
    return QObject::eventFilter(watched, event);
  }
  if (!isDirty_ || !isDirty_() || presentUnsavedChangesAlert()) return QObject::eventFilter(watched, event);
  event->ignore();
  return true;
}

bool MainWindowCloseGuard::presentUnsavedChangesAlert() {
  switch (RunUnsavedChangesAlert(UnsavedAlertKind::closeWindow, window_)) {
    case UnsavedChoice::discard:
      if (onDiscard_) onDiscard_();
      return true;
    case UnsavedChoice::save: {
      if (!onSave_) return false;
      QPointer<MainWindowCloseGuard> self(this);
      // The window stays open while the save runs; a failed save leaves it
      // open with its draft (the editor reports the failure).
      onSave_([self](bool saved) {
        if (!self || !saved || !self->window_) return;
        self->closingAfterSave_ = true;
        self->window_->close();
        if (self) self->closingAfterSave_ = false;
      });
      return false;
    }
    case UnsavedChoice::cancel: break;
  }
  return false;
}

}  // namespace vantorell::menu
