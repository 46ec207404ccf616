/*
 * Draws a few symbols from lines and paths, and wraps one in a fixed-size widget.
 * PaintSettingsSymbol() fits a 24-unit square into the target rectangle and lets Draw() try the
 * name; a name Draw() does not know goes on to PaintSymbol().
 */
#include "VantorellMenu/Views/Settings/SettingsSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

QPen Stroke(const QColor& c, double width = 1.6) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

QPainterPath Shield() {
  QPainterPath s;
  s.moveTo(12, 2);
  s.lineTo(20.5, 5.5);
  s.cubicTo(20.5, 14, 17, 19.5, 12, 22);
  s.cubicTo(7, 19.5, 3.5, 14, 3.5, 5.5);
  s.closeSubpath();
  return s;
}

// In a 24-point square.
bool Draw(QPainter& p, const QString& name, const QColor& c) {
  // Each branch may leave its own pen and brush on the painter; the caller's save() and restore()
  // undo that. An unknown name returns false with nothing drawn.
  if (name == "shield" || name == "shield.lefthalf.filled") {
    p.strokePath(Shield(), Stroke(c));
    if (name == "shield.lefthalf.filled") {
      QPainterPath left;
      left.addRect(QRectF(0, 0, 12, 24));
      p.fillPath(Shield().intersected(left), c);
    }
    return true;
  }
  if (name == "gear") {
    p.setPen(Stroke(c, 2.2));
    // Eight teeth, 45 degrees apart, run from radius 7.5 to 10 around (12, 12); the first goes
    // from (19.5, 12) to (22, 12). The ring below has radius 7, so its stroke meets their inner
    // ends.
    for (int i = 0; i < 8; ++i) {
      double a = i * M_PI / 4;
      p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                 QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a)));
    }
    p.setPen(Stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 5, 14, 14));
    p.drawEllipse(QRectF(9.5, 9.5, 5, 5));
    return true;
  }
  if (name == "info.circle" || name == "safari") {
    p.setPen(Stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    if (name == "info.circle") {
      p.setPen(Stroke(c, 2));
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      // With a round cap, a point comes out as a disc as wide as the pen, here 2 units.
      p.drawPoint(QPointF(12, 7.5));
    } else {
      QPainterPath needle;
      needle.moveTo(16, 8);
      needle.lineTo(13.5, 13.5);
      needle.lineTo(8, 16);
      needle.lineTo(10.5, 10.5);
      needle.closeSubpath();
      p.fillPath(needle, c);
    }
    return true;
  }
  if (name == "envelope") {
    p.setPen(Stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(3, 6), QPointF(12, 13), QPointF(21, 6)}));
    return true;
  }
  return false;
}

}  // namespace

void PaintSettingsSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
  const double side = std::min(rect.width(), rect.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the square in a rectangle that is not square: in one 30 by 20, side is 20 and 5 stay
  // free at left and right.
  painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  bool drawn = Draw(painter, name, color);
  // The transform must be gone before the fallback, which is given rect in the caller's own
  // coordinates.
  painter.restore();
  if (!drawn) PaintSymbol(painter, name, rect, color);
}

SettingsSymbolView::SettingsSymbolView(const QString& name, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), name_(name), color_(color) {
  setFixedSize(size, size);
}

void SettingsSymbolView::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SettingsSymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintSettingsSymbol(p, name_, QRectF(rect()), color_);
}

}  // namespace vantorell::menu
