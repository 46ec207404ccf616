// The one file dialog the application opens (the export and import panels,
// the wizard's picker): Qt's widget dialog with every loop of its own taken
// out. Left as Qt builds it, it runs QMenu::exec inside the right-button
// press (the file list's and the detail view's menu, the detail header's
// column menu, the sidebar's "Remove"), QDrag::exec inside a drag from its
// lists, and a static message box inside the event that asks it: the Delete
// key on a file ("Are you sure you want to delete…"), a rename or a new
// folder the file system refuses, a "Look in" entry of a folder removed
// since, the click that accepts (a file to be replaced, a name that is not
// there). Inside any of those loops a deferred delete posted meanwhile (the
// window a finished save closes) would free the dialog and its window while
// their events are still on the stack.
//
// Here those menus are off (the name field keeps its editing menu, which Qt
// opens with popup()), its lists start no drag, the folder shown is read
// only (no delete, rename or new folder; the Delete key does nothing), and
// the questions left open without waiting: "Replace" goes on with the save,
// a name or a "Look in" folder not found is said and the dialog stays up.
// A save is refused in a sentence, the dialog up and the name as typed,
// when its folder does not exist or its name is longer than the file system
// takes (where Qt says nothing: it turns the accepting button off and
// ignores Return).
// Opened with open(), deleted on close, answered in `finished` as any dialog
// of the application.
#pragma once

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <functional>

namespace vantorell::menu {

class LoopFreeFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit LoopFreeFileDialog(QWidget* parent, const QString& caption = QString());

  // The question or notice the dialog opened last, while it is up (for tests).
  QMessageBox* question() const { return question_; }

  void accept() override;

 private:
  // For a save: opens the notice and answers true when `chosen` cannot be
  // written as named (its folder is not there, its name too long).
  bool refuseName(const QFileInfo& chosen);

  // Opens `box` over the dialog without waiting; `yes` runs when its
  // accepting button was chosen.
  void ask(QMessageBox* box, std::function<void()> yes = {});

  QPointer<QMessageBox> question_;
};

}  // namespace vantorell::menu
