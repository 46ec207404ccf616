/*
 * Turns events seen by one application-wide filter into signals, leaving the events themselves to
 * continue.
 */
#include "VantorellMenu/AppKit/ApplicationEvents.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace vantorell::menu {

ApplicationEvents& ApplicationEvents::shared() {
  // The application owns the filter, so this pointer clears itself when the application is
  // destroyed.
  static QPointer<ApplicationEvents> instance;
  if (!instance) {
    QCoreApplication* app = QCoreApplication::instance();
    instance = new ApplicationEvents(app);
    app->installEventFilter(instance);
  }
  return *instance;
}

bool ApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
      // Other objects can receive this event too; checking for the application avoids repeated
      // signals.
      if (watched == QCoreApplication::instance()) emit paletteChanged();
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Close:
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
        if (event->type() == QEvent::Show) {
          emit windowShown(widget);
        } else {
          emit windowHidden(widget);
        }
      }
      break;
    default: break;
  }
  return false;
}

}  // namespace vantorell::menu
