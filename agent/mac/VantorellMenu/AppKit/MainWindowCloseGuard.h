// Stands between the main window and its close while the policy editor holds
// unsaved edits: it asks "Save changes to your policy?" and saves, discards
// or keeps the window open. The close is refused while the question is up
// and redone, without asking again, once the answer allows it (at once for
// Discard, after a successful save for Save, and then once no popup is up
// over the application and no dialog over the window (an export's panel, a
// rule dialog), so the window is never deleted under one; a later answer, Cancel included, takes the place of a
// save's close). It also brings the window's
// task-bar controller along, placed so that a close it refuses never reaches
// that controller. One guard per window, living as long as the window. The guard
// knows nothing about policies: the window gives it three functions.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Views/PolicyAlerts.h"

class QWidget;

namespace vantorell::menu {

class MainWindowCloseGuard : public QObject {
  Q_OBJECT

 public:
  using IsDirty = std::function<bool()>;
  using OnSave = std::function<void(std::function<void(bool saved)>)>;
  using OnDiscard = std::function<void()>;
  using SaveInFlight = std::function<bool()>;
  using SaveBlocked = std::function<std::optional<std::string>()>;

  // The window's guard; a second installation returns the first guard with
  // its first functions. `saveInFlight` (may be empty) words the question
  // for a save already on its way; `saveBlocked` (may be empty) says why no
  // save could go through now, and the question then offers none.
  static MainWindowCloseGuard* install(QWidget* window, IsDirty isDirty, OnSave onSave, OnDiscard onDiscard,
                                       SaveInFlight saveInFlight = {}, SaveBlocked saveBlocked = {});
  // The open question, if any (for the window's tests).
  QMessageBox* alert() const { return alert_; }
  // Words the open question, if any, for what holds now (a daemon back
  // offers Save & Apply again, one gone says why none is offered).
  void restate();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindowCloseGuard(QWidget* window, IsDirty isDirty, OnSave onSave, OnDiscard onDiscard,
                       SaveInFlight saveInFlight, SaveBlocked saveBlocked);
  // Asks about the draft (once: a second close raises the open question)
  // and closes the window when the answer allows it.
  void presentUnsavedChangesAlert();
  void closeWithoutAsking();

  QPointer<QWidget> window_;
  IsDirty isDirty_;
  OnSave onSave_;
  OnDiscard onDiscard_;
  SaveInFlight saveInFlight_;
  SaveBlocked saveBlocked_;
  QPointer<QMessageBox> alert_;
  bool closingAfterAnswer_ = false;
  int answers_ = 0;  // answers given so far; a save's close is the latest's only
};

}  // namespace vantorell::menu
