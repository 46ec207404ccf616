// Keeps Qt from running a loop of its own inside an input event anywhere in
// the application, where a deferred delete (a window a finished save
// closes, say) would free widgets whose events are still on the stack:
// - the scroll bars' built-in context menu ("Scroll here", "Top",
//   "Page up" …), which Qt pops up with QMenu::exec inside the right-button
//   press, is turned off;
// - dragging selected text out of a text view (a QPlainTextEdit, QTextEdit
//   or QTextBrowser, a QLabel whose text the mouse can select), which Qt
//   starts with QDrag::exec inside the mouse move that follows a press on
//   the selection: a press on selected text first puts the selection down,
//   so the press places the cursor and a move selects anew, as a press
//   elsewhere does.
// One filter on the application catches every such widget, those made later
// included.
#pragma once

#include <QObject>

class QCoreApplication;

namespace vantorell::menu {

class InputLoopFilter : public QObject {
  Q_OBJECT

 public:
  // Installs the filter on `app` once; later calls find it there.
  static void install(QCoreApplication& app);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace vantorell::menu
