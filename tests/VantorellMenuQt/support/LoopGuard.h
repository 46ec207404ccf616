// Tells whether a click ran an event loop of its own. A zero timer runs only
// inside an event loop: armed before a click, it fires inside one the click
// runs, and ends that loop (closes the popup or the dialog it waits on) so
// the test reports rather than hangs. And whether a right press, as the
// window system delivers one, pops a menu up, or a press and a move start a
// drag.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "support/DaemonScene.h"

namespace vantorell::menu::testing {

class LoopGuard {
 public:
  LoopGuard() {
    QTimer::singleShot(0, [armed = armed_, ran = ran_] {
      if (!*armed) return;
      *ran = true;
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
  }
  ~LoopGuard() { *armed_ = false; }
  bool ranInside() const { return *ran_; }

 private:
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> ran_ = std::make_shared<bool>(false);
};

// A right press on `target` at `at` (in its coordinates), sent to the
// window `target` lies in as the window system sends a user's. True when no
// popup was up inside it (a menu's own loop) nor once it had returned; one
// that opens anyway is closed, so a loop ends.
inline bool RightPressPopsNothing(QWidget* target, QPoint at) {
  QWidget* window = target->window();
  auto popped = std::make_shared<bool>(false);
  auto looked = std::make_shared<bool>(false);
  QTimer::singleShot(0, [popped, looked] {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      *popped = true;
      popup->close();
    }
    *looked = true;
  });
  QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, target->mapTo(window, at));
  WaitFor([&] { return *looked; });
  return *looked && !*popped;
}

// A left press on `target` at `at` and moves past the drag distance with
// the button held, as a user drags selected text: true when a drag started
// (Qt's text views start one with QDrag::exec inside the move). The button
// is let go after.
inline bool PressAndMoveStartsADrag(QWidget* target, QPoint at) {
  const auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), QPointF(target->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  };
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  for (int dx : {20, 40, 80}) send(QEvent::MouseMove, at + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
  // Qt's drag is the child of a widget of the window, until the loop runs again.
  const bool started = !target->window()->findChildren<QDrag*>().isEmpty();
  send(QEvent::MouseButtonRelease, at + QPoint(80, 0), Qt::LeftButton, Qt::NoButton);
  return started;
}

}  // namespace vantorell::menu::testing
