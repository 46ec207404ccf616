// Drags one rule-list row onto another with the left button, as a pointer
// does: a press near the row's leading edge (its grip), a move past the
// start distance and a release at `fraction` of the target row's height.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

namespace vantorell::menu::testing {

inline void DragRow(QWidget* from, QWidget* onto, double fraction) {
  const QPoint start(10, from->height() / 2);
  QTest::mousePress(from, Qt::LeftButton, {}, start);
  const QPoint global = onto->mapToGlobal(QPoint(10, static_cast<int>(onto->height() * fraction)));
  const QPointF local = from->mapFromGlobal(global);
  QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(from, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(from, &release);
}

}  // namespace vantorell::menu::testing
