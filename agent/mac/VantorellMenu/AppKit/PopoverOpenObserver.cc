#include "VantorellMenu/AppKit/PopoverOpenObserver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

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
  return window && window->isWindow() && window->windowType() == Qt::Popup;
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
