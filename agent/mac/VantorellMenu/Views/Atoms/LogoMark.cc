/*
 * Builds the shield and the letter as paths on a 24 by 24 grid and paints them solid or as an
 * outline. Both painters first reduce the offered rectangle to a centred square and take both
 * paths and the pen widths from it, so all parts scale together.
 */
#include "VantorellMenu/Views/Atoms/LogoMark.h"

#include <QPainter>

#include <algorithm>

namespace vantorell::menu {
namespace {

// Maps grid units to the rectangle, with grid point (12, 12) at its centre. In a 40 by 24
// rectangle at the origin, u is 1 and ox is 8, so (12, 2) lands at (20, 2).
struct Grid {
  double u, ox, oy;
  explicit Grid(const QRectF& r)
      : u(std::min(r.width(), r.height()) / 24.0), ox(r.center().x() - 12 * u), oy(r.center().y() - 12 * u) {}
  QPointF operator()(double x, double y) const { return {ox + x * u, oy + y * u}; }
};

QRectF CentredSquare(const QRectF& r) {
  double d = std::min(r.width(), r.height());
  return {r.center().x() - d / 2, r.center().y() - d / 2, d, d};
}

}  // namespace

QPainterPath OrvaneShieldPath(const QRectF& rect) {
  Grid g(rect);
  QPainterPath path;
  path.moveTo(g(12, 2));
  path.lineTo(g(4, 5.2));
  path.lineTo(g(4, 11.3));
  path.cubicTo(g(4, 16.2), g(7.4, 20.3), g(12, 22));
  path.cubicTo(g(16.6, 20.3), g(20, 16.2), g(20, 11.3));
  path.lineTo(g(20, 5.2));
  // Adds the edge from (20, 5.2) back to the top. A fill would close itself, but the outline's
  // stroke would lack that edge.
  path.closeSubpath();
  return path;
}

QPainterPath OrvaneLetterPath(const QRectF& rect) {
  Grid g(rect);
  // Three strokes through the corners of the letter box: an "N" read
  // bottom-left, top-left, bottom-right, top-right.
  QPainterPath path;
  // Left open for stroking; a fill would join the two ends.
  path.moveTo(g(8.6, 15.5));
  path.lineTo(g(8.6, 8.5));
  path.lineTo(g(15.4, 15.5));
  path.lineTo(g(15.4, 8.5));
  return path;
}

void PaintLogoMark(QPainter& p, const QRectF& square, const QColor& fill, const QColor& glyph) {
  QRectF box = CentredSquare(square);
  double side = box.width();
  // save() and restore() keep the antialiasing hint from reaching the caller's later drawing.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(OrvaneShieldPath(box), fill);
  QPen pen(glyph, side * 1.9 / 24, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  p.strokePath(OrvaneLetterPath(box), pen);
  p.restore();
}

void PaintGlyphOutline(QPainter& p, const QRectF& offered, const QColor& colour) {
  QRectF box = CentredSquare(offered);
  double d = box.width();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor faint = colour;
  // A share of the colour's own alpha: 0.5 gives 0.08.
  faint.setAlphaF(colour.alphaF() * 0.16f);
  p.fillPath(OrvaneShieldPath(box), faint);
  QPen outline(colour, d * 1.5 / 24, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  outline.setMiterLimit(10);
  p.strokePath(OrvaneShieldPath(box), outline);
  QPen letter(colour, d * 1.9 / 24, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  letter.setMiterLimit(10);
  p.strokePath(OrvaneLetterPath(box), letter);
  p.restore();
}

LogoMark::LogoMark(const QColor& fill, double size, const QColor& glyph, QWidget* parent)
    : QWidget(parent), fill_(fill), glyph_(glyph) {
  // Rounds to the nearest whole side: 17.4 gives 17, 17.5 gives 18.
  int side = static_cast<int>(size + 0.5);
  setFixedSize(side, side);
}

void LogoMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintLogoMark(p, QRectF(rect()), fill_, glyph_);
}

GlyphOutline::GlyphOutline(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

void GlyphOutline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintGlyphOutline(p, QRectF(rect()), colour_);
}

}  // namespace vantorell::menu
