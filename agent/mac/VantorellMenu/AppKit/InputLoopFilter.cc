#include "VantorellMenu/AppKit/InputLoopFilter.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

namespace vantorell::menu {
namespace {

// Puts the selection of `cursor` down where it ends; true when there was one.
bool Deselected(QTextCursor& cursor) {
  if (!cursor.hasSelection()) return false;
  cursor.clearSelection();
  return true;
}

// A left press on selected text: the selection goes first, so no drag of it
// can start from this press.
void PutSelectionDown(QObject* watched) {
  // The text views take the press on their viewport; the label on itself.
  QObject* owner = watched->parent();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(owner); plain && plain->viewport() == watched) {
    if (QTextCursor cursor = plain->textCursor(); Deselected(cursor)) plain->setTextCursor(cursor);
  } else if (auto* rich = qobject_cast<QTextEdit*>(owner); rich && rich->viewport() == watched) {
    if (QTextCursor cursor = rich->textCursor(); Deselected(cursor)) rich->setTextCursor(cursor);
  } else if (auto* label = qobject_cast<QLabel*>(watched); label && label->hasSelectedText()) {
    label->setSelection(label->selectionStart(), 0);
  }
}

}  // namespace

void InputLoopFilter::install(QCoreApplication& app) {
  if (app.findChild<InputLoopFilter*>(QString(), Qt::FindDirectChildrenOnly)) return;
  app.installEventFilter(new InputLoopFilter(&app));
}

bool InputLoopFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu && qobject_cast<QScrollBar*>(watched)) {
    // Taken here, the event never reaches the bar (whose menu would run its
    // own loop) nor its parents.
    event->accept();
    return true;
  }
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    PutSelectionDown(watched);
  }
  return false;  // everything else goes on to its widget
}

}  // namespace vantorell::menu
