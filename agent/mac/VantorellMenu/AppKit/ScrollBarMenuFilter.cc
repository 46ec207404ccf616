#include "VantorellMenu/AppKit/ScrollBarMenuFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>

namespace vantorell::menu {

void ScrollBarMenuFilter::install(QCoreApplication& app) {
  if (app.findChild<ScrollBarMenuFilter*>(QString(), Qt::FindDirectChildrenOnly)) return;
  app.installEventFilter(new ScrollBarMenuFilter(&app));
}

bool ScrollBarMenuFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ContextMenu || !qobject_cast<QScrollBar*>(watched)) return false;
  // Taken here, the event never reaches the bar (whose menu would run its
  // own loop) nor its parents.
  event->accept();
  return true;
}

}  // namespace vantorell::menu
