#include "VantorellMenu/AppKit/WhenNothingModalIsUp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>

namespace vantorell::menu {

bool SomethingModalIsUp(const QWidget* sheetsOf) {
  if (QApplication::activePopupWidget()) return true;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible() && window->modality() == Qt::ApplicationModal) return true;
  }
  if (!sheetsOf) return false;
  // A dialog over the window holds what the user is doing there (where to
  // export, a rule half typed, an answer not given yet): nothing of it is
  // dropped unsaid, so what would close the window waits for its answer.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!qobject_cast<QDialog*>(widget) || !widget->isVisible() || !widget->isModal()) continue;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
      if (up == sheetsOf) return true;
    }
  }
  return false;
}

void WhenNothingModalIsUp(QObject* context, std::function<void()> action, const QWidget* sheetsOf) {
  if (!SomethingModalIsUp(sheetsOf)) {
    action();
    return;
  }
  // The dispatcher says when the loop wakes and before it waits: between
  // events, never inside the one that closed the popup or the dialog. The
  // waiter goes with `context`, and with it the two connections.
  auto* waiter = new QObject(context);
  auto pending = std::make_shared<std::function<void()>>(std::move(action));
  QPointer<const QWidget> sheets(sheetsOf);
  const bool withSheets = sheetsOf != nullptr;
  auto check = [waiter, pending, sheets, withSheets] {
    if (SomethingModalIsUp(withSheets ? sheets.data() : nullptr) || !*pending) return;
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
