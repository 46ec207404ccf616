/*
 * Draws a ring of fading spokes whose brightest one moves on with each timer tick. Showing the
 * widget starts the timer and hiding it stops it; the phase is kept, so the spinner resumes where
 * it stopped. At 80 ms a step, a turn of twelve takes 960 ms.
 */
#include "VantorellMenu/Views/Atoms/SpinnerView.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

SpinnerView::SpinnerView(QWidget* parent, int side) : QWidget(parent) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpinnerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  p.translate(width() / 2.0, height() / 2.0);
  const QColor dim = ToQColor(ThemePalette::of(this).text().textDim);
  QColor ink = dim;
  QPen pen(ink, std::max(1.5, side / 9.0), Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < kSpokes; ++i) {
    // The leading spoke is whole; the ones behind it fade to a quarter.
    const int behind = (phase_ - i + kSpokes) % kSpokes;
    // With phase 0, spoke 0 keeps the full alpha, spoke 11 is one behind at about 0.93 of it, and
    // spoke 1 is eleven behind at 0.25.
    ink.setAlphaF(dim.alphaF() * (1.0 - 0.75 * behind / (kSpokes - 1)));
    pen.setColor(ink);
    p.setPen(pen);
    p.save();
    p.rotate(360.0 * i / kSpokes);
    p.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.44));
    p.restore();
  }
}

void SpinnerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start(kStepMs, this);
}

void SpinnerView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void SpinnerView::timerEvent(QTimerEvent* event) {
  // Timers other than the spinner's own go to the base class and do not move the phase.
  if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
  phase_ = (phase_ + 1) % kSpokes;
  update();
}

}  // namespace vantorell::menu
