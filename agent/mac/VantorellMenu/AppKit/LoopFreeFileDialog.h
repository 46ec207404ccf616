// The one file dialog the application opens (the export and import panels,
// the wizard's picker): Qt's widget dialog with every loop of its own taken
// out. Left as Qt builds it, it runs QMenu::exec inside the right-button
// press (the file list's and the detail view's menu, the detail header's
// column menu, the sidebar's "Remove"), QDrag::exec inside a drag from its
// lists, and a static message box inside the click that accepts it (a file
// to be replaced, a name that is not there). Inside any of those loops a
// deferred delete posted meanwhile (the window a finished save closes) would
// free the dialog and its window while their events are still on the stack.
//
// Here those menus are off (the name field keeps its editing menu, which Qt
// opens with popup()), its lists start no drag, and the two questions open
// without waiting: "Replace" goes on with the save, a name not found is said
// and the dialog stays up. Opened with open(), deleted on close, answered in
// `finished` as any dialog of the application.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include <functional>

namespace vantorell::menu {

class LoopFreeFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit LoopFreeFileDialog(QWidget* parent, const QString& caption = QString());

  // The question or notice the last accept opened, while it is up (for tests).
  QMessageBox* question() const { return question_; }

  void accept() override;

 private:
  // Opens `box` over the dialog without waiting; `yes` runs when its
  // accepting button was chosen.
  void ask(QMessageBox* box, std::function<void()> yes = {});

  QPointer<QMessageBox> question_;
};

}  // namespace vantorell::menu
