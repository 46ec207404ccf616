#include "VantorellMenu/AppKit/PopoverOpenObserver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "VantorellMenu/Views/Popover/PopoverWindow.h"

namespace vantorell::menu {

PopoverOpenObserver::~PopoverOpenObserver() {
  if (started_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void PopoverOpenObserver::start() {
  if (started_ || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  started_ = true;
}

bool PopoverOpenObserver::isPopoverWindow(const QWidget* window) {
  // Menus, combo-box lists and completers are popup windows as well; opening
  // one of them must not count as the user seeing the popover.
  return qobject_cast<const PopoverWindow*>(window) != nullptr;
}

bool PopoverOpenObserver::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Close) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!isPopoverWindow(widget)) return false;
  if (type == QEvent::Show) {
    if (onOpen) onOpen();
  } else if (onClose) {
    onClose();
  }
  return false;
}

}  // namespace vantorell::menu
