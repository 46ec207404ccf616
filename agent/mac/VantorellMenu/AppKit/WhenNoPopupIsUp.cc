#include "VantorellMenu/AppKit/WhenNoPopupIsUp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <memory>
#include <utility>

namespace vantorell::menu {

void WhenNoPopupIsUp(QObject* context, std::function<void()> action) {
  if (!QApplication::activePopupWidget()) {
    action();
    return;
  }
  // The dispatcher says when the loop wakes and before it waits: between
  // events, never inside the one that closed the popup. The waiter goes
  // with `context`, and with it the two connections.
  auto* waiter = new QObject(context);
  auto pending = std::make_shared<std::function<void()>>(std::move(action));
  auto check = [waiter, pending] {
    if (QApplication::activePopupWidget() || !*pending) return;
    std::function<void()> run = std::exchange(*pending, nullptr);
    waiter->deleteLater();
    QObject::disconnect(QAbstractEventDispatcher::instance(), nullptr, waiter, nullptr);
    run();
  };
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, waiter, check);
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, waiter, check);
}

}  // namespace vantorell::menu
