/*
 * Pairs a single-shot QTimer with a cancel function that watches it through a QPointer.
 */
#include "VantorellMenu/ViewModels/OneShotTimer.h"

#include <QPointer>
#include <QTimer>

namespace vantorell::menu {

std::function<void()> StartOneShotTimer(QObject* owner, std::chrono::milliseconds delay, std::function<void()> fire) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, owner, [timer, fire = std::move(fire)] {
    // Deferred, because the timer is still emitting and its connection holds this very closure.
    timer->deleteLater();
    fire();
  });
  timer->start(delay);
  QPointer<QTimer> guard(timer);
  return [guard] {
    if (!guard) return;
    guard->stop();
    guard->deleteLater();
  };
}

}  // namespace vantorell::menu
