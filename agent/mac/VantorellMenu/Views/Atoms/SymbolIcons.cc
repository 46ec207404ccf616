/*
 * Draws named symbols as vector shapes, so they fit a requested size and colour without image
 * files. A table maps each name to a function that draws on a 24-unit grid; PaintSymbol looks the
 * name up, scales the grid to the target and runs the function. Names containing ".fill" are drawn
 * in a transparent layer first, because their marks may be erased from the fill. The drawing
 * functions change pen, brush and composition mode freely and rely on PaintSymbol to shield the
 * caller's painter. SymbolView is a fixed-size widget around that call.
 */
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace vantorell::menu {
namespace {

// Each drawing works on a 24-unit grid mapped onto the target square.
using Drawing = std::function<void(QPainter&, const QColor&)>;

// The width is in grid units and scales with the symbol. The round cap also turns drawPoint into a
// disc as wide as the pen, which the drawings use for their dots.
QPen Stroke(const QColor& c, double width = 2.0) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The mark inside a filled symbol is cut out of the fill, as the platform's
// filled symbols are: it shows what lies beneath, so it reads on a fill of
// any colour, in either scheme. Only for drawings made in their own layer
// (PaintSymbol makes one for every name with ".fill" in it, "filled" too).
QPen CutOut(QPainter& p, double width = 2.0) {
  // The mode stays set on the painter, so whatever is drawn afterwards erases too. Draw the fill
  // first and the mark last, or set the mode back to SourceOver. Only the alpha of the black pen
  // counts here.
  p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  return Stroke(Qt::black, width);
}

// Leaves its pen and brush set, and callers build on that: after an outline, lines can follow in
// the same 2-unit stroke; after a fill there is no pen, so a mark needs one of its own.
void Circle(QPainter& p, const QColor& c, bool filled) {
  if (filled) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
  } else {
    p.setPen(Stroke(c));
    p.setBrush(Qt::NoBrush);
  }
  p.drawEllipse(QRectF(2, 2, 20, 20));
}

// A shield, point down: its top at (cx, 2), its shoulders `half` to either
// side at `shoulder`, its point at `tip`; `belly` and `waist` shape the sides.
QPainterPath Shield(double cx, double half, double shoulder, double tip, double belly, double waist) {
  // Shield(12, 8.5, 5.5, 22, 14, 19) starts at (12, 2), has shoulders at (20.5, 5.5) and (3.5,
  // 5.5) and its point at (12, 22). The second curve mirrors the first in reverse order, which
  // keeps the sides symmetric.
  QPainterPath s;
  s.moveTo(cx, 2);
  s.lineTo(cx + half, shoulder);
  s.cubicTo(cx + half, belly, cx + 5, waist, cx, tip);
  s.cubicTo(cx - 5, waist, cx - half, belly, cx - half, shoulder);
  s.closeSubpath();
  return s;
}

// Radio waves to either side of a mast: a dot on a stem, two arcs each side.
void Antenna(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.6));
  p.setBrush(Qt::NoBrush);
  const QPointF top(12, 9);
  for (double r : {4.5, 8.5}) {
    const QRectF box(top.x() - r, top.y() - r, 2 * r, 2 * r);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: this arc runs
    // from -50 to 50 degrees, the next from 130 to 230.
    p.drawArc(box, -50 * 16, 100 * 16);   // right
    p.drawArc(box, 130 * 16, 100 * 16);   // left
  }
  // Starts at 11, the lower edge of the dot of radius 2 centred on y = 9.
  p.drawLine(QPointF(12, 11), QPointF(12, 21.5));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(top, 2, 2);
}

void Triangle(QPainter& p, const QColor& c, bool filled) {
  QPainterPath t;
  t.moveTo(12, 2.5);
  t.lineTo(22.5, 21);
  t.lineTo(1.5, 21);
  t.closeSubpath();
  if (filled) {
    p.fillPath(t, c);
  } else {
    p.strokePath(t, Stroke(c, 1.8));
  }
  // CutOut switches the composition mode as a side effect, so it must run only for the filled form
  // and only after the fill above.
  p.setPen(filled ? CutOut(p, 2.2) : Stroke(c, 2.2));
  p.drawLine(QPointF(12, 9), QPointF(12, 14));
  p.drawPoint(QPointF(12, 17.8));
}

// Built on the first call and kept for the rest of the program, so iterators into it stay valid. A
// drawing that erases with CutOut or DestinationOut needs ".fill" in its name; otherwise it would
// erase from the caller's own surface.
const std::map<QString, Drawing>& Drawings() {
  static const std::map<QString, Drawing> drawings = {
      {"checkmark.circle.fill",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, true);
         p.setPen(CutOut(p, 2.2));
         // drawPolyline ignores the brush, which still holds the fill colour from Circle.
         p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 8.5)}));
       }},
      {"clock",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         // The hands use the pen that Circle left set.
         p.drawPolyline(QPolygonF({QPointF(12, 6.5), QPointF(12, 12), QPointF(16, 14.5)}));
       }},
      {"clock.badge.exclamationmark",
       [](QPainter& p, const QColor& c) {
         // The clock, open where the badge sits at its lower right.
         p.setPen(Stroke(c, 1.8));
         p.setBrush(Qt::NoBrush);
         // Runs from -7 to 277 degrees, leaving 76 degrees open at the lower right.
         p.drawArc(QRectF(2, 2, 16, 16), -7 * 16, 284 * 16);
         p.drawPolyline(QPolygonF({QPointF(10, 5.5), QPointF(10, 10), QPointF(13, 12)}));
         // The badge: a disc with its exclamation mark left open, so the mark
         // shows what lies beneath in either scheme.
         QPainterPath badge;
         badge.addEllipse(QPointF(18, 18), 5.6, 5.6);
         QPainterPath mark;
         mark.addRoundedRect(QRectF(17.1, 14.4, 1.8, 4.6), 0.9, 0.9);
         mark.addEllipse(QPointF(18, 21), 1.0, 1.0);
         // The mark is subtracted from the path, not erased by composition: without ".fill" in its
         // name, this symbol is drawn straight onto the target.
         p.fillPath(badge.subtracted(mark), c);
       }},
      {"antenna.radiowaves.left.and.right", [](QPainter& p, const QColor& c) { Antenna(p, c); }},
      {"antenna.radiowaves.left.and.right.slash",
       [](QPainter& p, const QColor& c) {
         Antenna(p, c);
         // Antenna ends with no pen set, so the slash has to bring its own.
         p.setPen(Stroke(c, 1.8));
         p.drawLine(QPointF(3, 3), QPointF(21, 21));
       }},
      {"minus.circle",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
       }},
      {"folder",
       [](QPainter& p, const QColor& c) {
         QPainterPath f;
         f.moveTo(2.5, 6);
         f.lineTo(9, 6);
         f.lineTo(11, 8);
         f.lineTo(21.5, 8);
         f.lineTo(21.5, 19.5);
         f.lineTo(2.5, 19.5);
         f.closeSubpath();
         p.strokePath(f, Stroke(c, 1.7));
       }},
      {"doc",
       [](QPainter& p, const QColor& c) {
         QPainterPath d;
         d.moveTo(5.5, 2.5);
         d.lineTo(14, 2.5);
         d.lineTo(18.5, 7);
         d.lineTo(18.5, 21.5);
         d.lineTo(5.5, 21.5);
         d.closeSubpath();
         p.strokePath(d, Stroke(c, 1.7));
         p.setPen(Stroke(c, 1.5));
         // The fold joins both ends of the page's cut corner, (14, 2.5) and (18.5, 7).
         p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7), QPointF(18.5, 7)}));
       }},
      {"checkmark.square.fill",
       [](QPainter& p, const QColor& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         p.drawRoundedRect(QRectF(2.5, 2.5, 19, 19), 4, 4);
         // A check box: its tick stays white on the fill, as the control draws it.
         p.setPen(Stroke(Qt::white, 2.4));
         p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
       }},
      {"square",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(3, 3, 18, 18), 4, 4);
       }},
      {"magnifyingglass",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(3, 3, 13, 13));
         // The lens has its centre at 9.5 and a radius of 6.5, so its edge lies at 9.5 + 6.5 *
         // 0.707, about 14.1, on the diagonal; the handle starts there.
         p.drawLine(QPointF(14, 14), QPointF(21, 21));
       }},
      {"plus",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c));
         p.drawLine(QPointF(12, 4), QPointF(12, 20));
         p.drawLine(QPointF(4, 12), QPointF(20, 12));
       }},
      {"touchid",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         // Each arc runs from 20 to 320 degrees, which leaves the same 60-degree opening on the
         // right of all three.
         for (double r : {9.0, 6.5, 4.0}) p.drawArc(QRectF(12 - r, 12 - r, 2 * r, 2 * r), 20 * 16, 300 * 16);
         p.drawLine(QPointF(12, 10), QPointF(12, 15));
       }},
      {"doc.on.doc",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(4, 6, 11, 14), 2, 2);
         // Only the visible part of the rear page is drawn: it leaves the front page's top edge at
         // (9, 6) and ends on its right edge at (15, 16).
         p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(9, 3), QPointF(20, 3), QPointF(20, 16), QPointF(15, 16)}));
       }},
      {"square.and.arrow.down",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.8));
         p.setBrush(Qt::NoBrush);
         // The tray stays open between x = 8 and 16, where the arrow comes down.
         p.drawPolyline(QPolygonF({QPointF(8, 9), QPointF(4, 9), QPointF(4, 21), QPointF(20, 21), QPointF(20, 9),
                                   QPointF(16, 9)}));
         p.drawLine(QPointF(12, 2), QPointF(12, 15));
         p.drawPolyline(QPolygonF({QPointF(8, 11), QPointF(12, 15), QPointF(16, 11)}));
       }},
      {"exclamationmark.triangle", [](QPainter& p, const QColor& c) { Triangle(p, c, false); }},
      {"exclamationmark.triangle.fill", [](QPainter& p, const QColor& c) { Triangle(p, c, true); }},
      {"checkmark.circle",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 8.5)}));
       }},
      {"xmark.circle.fill",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, true);
         p.setPen(CutOut(p));
         p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
         p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
       }},
      {"xmark.octagon.fill",
       [](QPainter& p, const QColor& c) {
         QPolygonF octagon;
         for (int i = 0; i < 8; ++i) {
           // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right. The
           // first corner is about (21.7, 16.0).
           const double a = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
           octagon << QPointF(12 + 10.5 * std::cos(a), 12 + 10.5 * std::sin(a));
         }
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         p.drawPolygon(octagon);
         p.setPen(CutOut(p));
         p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
         p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
       }},
      {"info.circle",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         // Replaces Circle's pen, so stem and dot are a little heavier than the ring.
         p.setPen(Stroke(c, 2.2));
         p.drawLine(QPointF(12, 11), QPointF(12, 17));
         p.drawPoint(QPointF(12, 7.2));
       }},
      {"info.circle.fill",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, true);
         p.setPen(CutOut(p, 2.2));
         p.drawLine(QPointF(12, 11), QPointF(12, 17));
         p.drawPoint(QPointF(12, 7.2));
       }},
      {"checkmark",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.6));
         p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 6.5)}));
       }},
      {"checkmark.seal.fill",
       [](QPainter& p, const QColor& c) {
         QPainterPath seal;
         for (int i = 0; i < 24; ++i) {
           double a = i * 3.14159265358979 / 12;
           // The 24 points lie 15 degrees apart and alternate between radius 10.5 and 8.8, which
           // gives twelve teeth: (22.5, 12) first, then about (20.5, 14.3).
           double r = i % 2 == 0 ? 10.5 : 8.8;
           QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
           // The first point has to open the path; a lineTo there would draw from the origin.
           if (i == 0) {
             seal.moveTo(pt);
           } else {
             seal.lineTo(pt);
           }
         }
         seal.closeSubpath();
         p.fillPath(seal, c);
         p.setPen(CutOut(p, 2.2));
         p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 8.5)}));
       }},
      {"slash.circle",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         p.drawLine(QPointF(16, 7), QPointF(8, 17));
       }},
      {"folder.fill",
       [](QPainter& p, const QColor& c) {
         QPainterPath f;
         // Slightly larger than the outlined folder, since no stroke widens this shape.
         f.moveTo(2, 6);
         f.lineTo(9, 6);
         f.lineTo(11, 8);
         f.lineTo(22, 8);
         f.lineTo(22, 20);
         f.lineTo(2, 20);
         f.closeSubpath();
         p.fillPath(f, c);
       }},
      {"ellipsis.circle",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         // The pen width is the size of the three dots that follow.
         p.setPen(Stroke(c, 2.6));
         p.drawPoint(QPointF(7.5, 12));
         p.drawPoint(QPointF(12, 12));
         p.drawPoint(QPointF(16.5, 12));
       }},
      {"doc.zipper",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(5, 2.5, 14, 19), 2, 2);
         p.setPen(Stroke(c, 1.6));
         // Three teeth, at 5, 7.7 and 10.4; the next would be at 13.1 and fails the test, which
         // keeps the pull below clear.
         for (double y = 5; y <= 13; y += 2.7) p.drawLine(QPointF(11, y), QPointF(13, y));
         p.drawRect(QRectF(10.5, 15, 3, 3));
       }},
      {"exclamationmark.circle.fill",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, true);
         p.setPen(CutOut(p, 2.2));
         p.drawLine(QPointF(12, 6.5), QPointF(12, 13));
         p.drawPoint(QPointF(12, 17));
       }},
      {"arrow.down.circle.fill",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, true);
         p.setPen(CutOut(p, 2.0));
         p.drawLine(QPointF(12, 6.5), QPointF(12, 17));
         p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(12, 17), QPointF(16.5, 12.5)}));
       }},
      {"chevron.down",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.6));
         p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(12, 16), QPointF(19, 9)}));
       }},
      {"chevron.right",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.6));
         p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
       }},
      {"gearshape",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.8));
         p.setBrush(Qt::NoBrush);
         for (int i = 0; i < 8; ++i) {
           const double a = 45.0 * i * 3.14159265358979 / 180.0;
           // Each tooth starts on the ring of radius 7.5 drawn below and reaches out to 10.5, at
           // steps of 45 degrees.
           p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                      QPointF(12 + 10.5 * std::cos(a), 12 + 10.5 * std::sin(a)));
         }
         p.drawEllipse(QRectF(4.5, 4.5, 15, 15));
         p.drawEllipse(QRectF(9, 9, 6, 6));
       }},
      {"power",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.2));
         p.setBrush(Qt::NoBrush);
         // A negative span runs clockwise: from 55 degrees by 290 to 125, leaving 70 degrees open
         // at the top for the bar.
         p.drawArc(QRectF(3.5, 4.5, 17, 17), 55 * 16, -290 * 16);
         p.drawLine(QPointF(12, 2.5), QPointF(12, 11.5));
       }},
      {"square.and.pencil",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.8));
         p.setBrush(Qt::NoBrush);
         // The frame is left open at its upper right, from (11, 4) to (20, 13), so the pencil can
         // cross there.
         p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(20, 20), QPointF(20, 13)}));
         p.setPen(Stroke(c, 2.2));
         p.drawLine(QPointF(10, 14), QPointF(20, 4));
       }},
      {"eye.circle",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         QPainterPath eye;
         eye.moveTo(6, 12);
         // A quadratic curve goes only halfway to its control point: with 5.5 as the control, the
         // lid peaks at y = 8.75.
         eye.quadTo(12, 5.5, 18, 12);
         eye.quadTo(12, 18.5, 6, 12);
         p.setPen(Stroke(c, 1.4));
         p.drawPath(eye);
         // Set only now, so that the eye's outline stays hollow and just the pupil is filled.
         p.setBrush(c);
         p.drawEllipse(QRectF(10.2, 10.2, 3.6, 3.6));
       }},
      {"questionmark.circle",
       [](QPainter& p, const QColor& c) {
         // PaintSymbol falls back on this entry without checking that it exists, so it must stay
         // in the table under this name.
         Circle(p, c, false);
         QPainterPath q;
         q.moveTo(9, 9.5);
         q.cubicTo(9, 6, 15, 6, 15, 9.5);
         q.cubicTo(15, 12, 12, 12, 12, 14.5);
         p.setPen(Stroke(c, 1.8));
         p.drawPath(q);
         p.drawPoint(QPointF(12, 17.5));
       }},
      {"sparkles",
       [](QPainter& p, const QColor& c) {
         // With the centre as the control point of each curve, the sides bend inwards between four
         // tips. For the larger star these are (10, 5), (18, 13), (10, 21) and (2, 13).
         auto star = [&](QPointF o, double r) {
           QPainterPath s;
           s.moveTo(o.x(), o.y() - r);
           s.quadTo(o, QPointF(o.x() + r, o.y()));
           s.quadTo(o, QPointF(o.x(), o.y() + r));
           s.quadTo(o, QPointF(o.x() - r, o.y()));
           s.quadTo(o, QPointF(o.x(), o.y() - r));
           p.fillPath(s, c);
         };
         star(QPointF(10, 13), 8);
         star(QPointF(19, 5), 4);
       }},
      {"terminal",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 3, 3);
         p.drawPolyline(QPolygonF({QPointF(7, 9.5), QPointF(10, 12), QPointF(7, 14.5)}));
         p.drawLine(QPointF(12, 15), QPointF(17, 15));
       }},
      {"doc.text",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawPolygon(QPolygonF({QPointF(5, 2.5), QPointF(14, 2.5), QPointF(19, 7.5), QPointF(19, 21.5),
                                  QPointF(5, 21.5)}));
         // The first line, at 11, stays below the cut corner, which ends at 7.5.
         for (double y : {11.0, 14.5, 18.0}) p.drawLine(QPointF(8.5, y), QPointF(15.5, y));
       }},
      {"network",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         p.setPen(Stroke(c, 1.4));
         // Touches the ring's path at the top and bottom, (12, 2) and (12, 22), and reads as a
         // meridian.
         p.drawEllipse(QRectF(8, 2, 8, 20));
         p.drawLine(QPointF(2, 12), QPointF(22, 12));
       }},
      {"network.slash",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         p.setPen(Stroke(c, 1.4));
         p.drawEllipse(QRectF(8, 2, 8, 20));
         p.drawLine(QPointF(2, 12), QPointF(22, 12));
         // Heavier than the 1.4 grid lines, so the slash stands out from them.
         p.setPen(Stroke(c, 2.0));
         p.drawLine(QPointF(3, 3), QPointF(21, 21));
       }},
      {"arrow.down.doc",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawPolygon(QPolygonF({QPointF(5, 2.5), QPointF(14, 2.5), QPointF(19, 7.5), QPointF(19, 21.5),
                                  QPointF(5, 21.5)}));
         p.drawLine(QPointF(12, 8), QPointF(12, 17));
         p.drawPolyline(QPolygonF({QPointF(8.5, 13.5), QPointF(12, 17), QPointF(15.5, 13.5)}));
       }},
      {"arrow.up.to.line",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c));
         p.drawLine(QPointF(4, 3), QPointF(20, 3));
         // The arrow stops at 8, which leaves a gap below the bar at 3.
         p.drawLine(QPointF(12, 8), QPointF(12, 21));
         p.drawPolyline(QPolygonF({QPointF(6.5, 13.5), QPointF(12, 8), QPointF(17.5, 13.5)}));
       }},
      {"arrow.up.right",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c));
         p.drawLine(QPointF(5, 19), QPointF(19, 5));
         p.drawPolyline(QPolygonF({QPointF(8, 5), QPointF(19, 5), QPointF(19, 16)}));
       }},
      {"folder.badge.plus",
       [](QPainter& p, const QColor& c) {
         // The folder keeps a notch free around the badge, as the platform's
         // badged symbols do, so the plus reads apart from the outline.
         QPainterPath f;
         // Starts at the bottom left of the badge and ends above it, so the open side of the path
         // faces the plus centred on (18.5, 17).
         f.moveTo(13, 19.5);
         f.lineTo(2.5, 19.5);
         f.lineTo(2.5, 6);
         f.lineTo(9, 6);
         f.lineTo(11, 8);
         f.lineTo(17, 8);
         p.strokePath(f, Stroke(c, 1.7));
         p.setPen(Stroke(c, 1.9));
         p.drawLine(QPointF(18.5, 12), QPointF(18.5, 22));
         p.drawLine(QPointF(13.5, 17), QPointF(23.5, 17));
       }},
      {"eye",
       [](QPainter& p, const QColor& c) {
         QPainterPath eye;
         eye.moveTo(2, 12);
         eye.quadTo(12, 2, 22, 12);
         eye.quadTo(12, 22, 2, 12);
         p.setPen(Stroke(c, 1.6));
         // The outline must stay hollow; the brush set further down is for the pupil alone.
         p.setBrush(Qt::NoBrush);
         p.drawPath(eye);
         p.setBrush(c);
         p.drawEllipse(QRectF(9, 9, 6, 6));
       }},
      {"square.stack.3d.up",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(21, 8), QPointF(12, 13), QPointF(3, 8)}));
         // The lower sheets show only their front edges, as the sheet above would cover the rest.
         p.drawPolyline(QPolygonF({QPointF(3, 12.5), QPointF(12, 17.5), QPointF(21, 12.5)}));
         p.drawPolyline(QPolygonF({QPointF(3, 16.5), QPointF(12, 21.5), QPointF(21, 16.5)}));
       }},
      {"books.vertical",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         p.drawRect(QRectF(3, 4, 5, 17));
         p.drawRect(QRectF(9.5, 4, 5, 17));
         p.drawLine(QPointF(16.5, 5.5), QPointF(21, 20.5));
       }},
      {"wand.and.stars",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.0));
         p.drawLine(QPointF(4, 20), QPointF(15, 9));
         p.setPen(Stroke(c, 1.4));
         p.drawLine(QPointF(18, 2), QPointF(18, 7));
         p.drawLine(QPointF(15.5, 4.5), QPointF(20.5, 4.5));
         p.drawPoint(QPointF(20, 12));
         p.drawPoint(QPointF(10, 4));
       }},
      {"square.and.arrow.up",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawPolyline(QPolygonF({QPointF(8, 9), QPointF(4, 9), QPointF(4, 21), QPointF(20, 21), QPointF(20, 9),
                                   QPointF(16, 9)}));
         p.drawLine(QPointF(12, 15), QPointF(12, 2));
         // The head sits at the top end of the shaft here; in "square.and.arrow.down" the same
         // tray has it at the bottom.
         p.drawPolyline(QPolygonF({QPointF(8, 6), QPointF(12, 2), QPointF(16, 6)}));
       }},
      {"person.fill",
       [](QPainter& p, const QColor& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         p.drawEllipse(QRectF(7.5, 2.5, 9, 9));
         QPainterPath body;
         body.moveTo(3, 22);
         // Both control points lie at y = 13, so the shoulders peak at 0.25 * 22 + 0.75 * 13 =
         // 15.25, clear of the head, which ends at 11.5.
         body.cubicTo(3, 13, 21, 13, 21, 22);
         body.closeSubpath();
         p.drawPath(body);
       }},
      {"xmark",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.6));
         p.drawLine(QPointF(6, 6), QPointF(18, 18));
         p.drawLine(QPointF(18, 6), QPointF(6, 18));
       }},
      {"line.3.horizontal",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.0));
         for (double y : {7.0, 12.0, 17.0}) p.drawLine(QPointF(4, y), QPointF(20, y));
       }},
      {"shield.fill", [](QPainter& p, const QColor& c) { p.fillPath(Shield(12, 8.5, 5.5, 22, 14, 19), c); }},
      {"pencil",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.0));
         p.drawLine(QPointF(5, 19), QPointF(17, 7));
         p.drawLine(QPointF(15, 5), QPointF(19, 9));
         p.drawLine(QPointF(4, 20), QPointF(6, 15));
       }},
      {"trash",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 1.8));
         p.drawLine(QPointF(4, 6), QPointF(20, 6));
         p.drawLine(QPointF(9, 6), QPointF(10, 3));
         p.drawLine(QPointF(10, 3), QPointF(14, 3));
         p.drawLine(QPointF(14, 3), QPointF(15, 6));
         // Open at the top, where the lid line at y = 6 closes it.
         p.drawPolyline(QPolygonF({QPointF(6, 6), QPointF(7, 21), QPointF(17, 21), QPointF(18, 6)}));
       }},
      {"nosign",
       [](QPainter& p, const QColor& c) {
         Circle(p, c, false);
         // The ends lie 7 * 1.414, about 9.9, from the centre, so the bar meets the ring of radius
         // 10.
         p.drawLine(QPointF(5, 5), QPointF(19, 19));
       }},
      {"lock.fill",
       [](QPainter& p, const QColor& c) {
         p.setPen(Stroke(c, 2.2));
         p.setBrush(Qt::NoBrush);
         // The upper half of an ellipse centred on y = 9. The two short lines carry its ends down
         // to 11, just inside the body that starts at 10.5.
         p.drawArc(QRectF(7, 3, 10, 12), 0, 180 * 16);
         p.drawLine(QPointF(7, 9), QPointF(7, 11));
         p.drawLine(QPointF(17, 9), QPointF(17, 11));
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         p.drawRoundedRect(QRectF(4, 10.5, 16, 11), 2.5, 2.5);
       }},
      {"shield.lefthalf.filled.badge.checkmark",
       [](QPainter& p, const QColor& c) {
         // The shield sits left of centre, clear of the badge at its foot.
         const QPainterPath shield = Shield(10.5, 8, 5.2, 21.5, 13.5, 18.5);
         p.strokePath(shield, Stroke(c, 1.8));
         p.save();
         // Clips at the shield's own centre line, so only the left half is filled. The restore
         // must come before the badge, which lies to the right of the clip.
         p.setClipRect(QRectF(0, 0, 10.5, 24));
         p.fillPath(shield, c);
         p.restore();
         p.setPen(Qt::NoPen);
         p.setBrush(Qt::black);
         // Erases a disc of 6.5 around the badge's centre; the badge has a radius of 5, so a clear
         // ring of 1.5 parts it from the shield. The name holds ".fill" within ".filled", so this
         // happens in a separate layer.
         p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
         p.drawEllipse(QPointF(17.5, 17.5), 6.5, 6.5);
         // Without this the badge would erase instead of paint.
         p.setCompositionMode(QPainter::CompositionMode_SourceOver);
         p.setBrush(c);
         p.drawEllipse(QPointF(17.5, 17.5), 5, 5);
         // Cuts the tick out of the badge; this comes last because the erasing mode stays on.
         p.setPen(CutOut(p, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawPolyline(QPolygonF({QPointF(15, 17.6), QPointF(16.9, 19.4), QPointF(20, 15.8)}));
       }},
      {"lock.shield",
       [](QPainter& p, const QColor& c) {
         p.strokePath(Shield(12, 8.5, 5.5, 22, 14, 19.5), Stroke(c, 1.8));
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         p.drawRoundedRect(QRectF(8.5, 11, 7, 5.5), 1, 1);
         p.setPen(Stroke(c, 1.6));
         p.setBrush(Qt::NoBrush);
         // The half ellipse ends at y = 11, exactly on the lock body's top edge.
         p.drawArc(QRectF(9.5, 7.5, 5, 7), 0, 180 * 16);
       }},
      {"ellipsis",
       [](QPainter& p, const QColor& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         for (double x : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(x, 12), 2, 2);
       }},
  };
  return drawings;
}

}  // namespace

// False does not mean nothing is drawn: PaintSymbol shows a question mark for such a name.
bool HasSymbol(const QString& name) { return Drawings().count(name) != 0; }

// Paints in the largest square centred in `rect` and leaves the painter's state as it was. The
// route depends on the name asked for, so an unknown name with ".fill" draws its question mark
// through a layer too.
void PaintSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
  auto it = Drawings().find(name);
  if (it == Drawings().end()) it = Drawings().find(QStringLiteral("questionmark.circle"));
  const double side = std::min(rect.width(), rect.height());
  // A rectangle 30 by 20 at the origin gives a square of 20 that starts at x = 5.
  const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  if (!name.contains(QLatin1String(".fill"))) {
    // The drawings leave their pen, brush and scale behind; the restore keeps these from the
    // caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    // Strokes scale along: at a side of 12 the factor is 0.5, and a 2-unit line becomes 1 wide.
    painter.scale(side / 24.0, side / 24.0);
    it->second(painter, color);
    painter.restore();
    return;
  }
  // A filled symbol cuts its mark out of a layer of its own, at the target's
  // pixel size, never out of what the painter has drawn already.
  const QRectF device = painter.deviceTransform().mapRect(square);
  // Works in device pixels to stay sharp: a side of 11 on a display of ratio 2 gives 22. Fractions
  // round up, and an empty rectangle still gets a layer of 1 pixel.
  const int px = std::max(1, static_cast<int>(std::ceil(std::max(device.width(), device.height()))));
  QImage layer(px, px, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents, so it is cleared before anything is blended into it.
  layer.fill(Qt::transparent);
  {
    // The inner block ends this painter before the finished layer is drawn.
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    lp.scale(px / 24.0, px / 24.0);
    it->second(lp, color);
  }
  painter.save();
  // Because the layer's size was rounded up, it may be scaled slightly to fit the square;
  // smoothing hides that.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(square, layer);
  painter.restore();
}

// The size is fixed here and the name has no setter in this code; the colour can change later. The
// colour is stored as given, so a new scheme does not alter it without a call to setColor.
SymbolView::SymbolView(const QString& name, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), name_(name), color_(color) {
  setFixedSize(size, size);
}

void SymbolView::setColor(const QColor& color) {
  // An equal colour causes no repaint, so the call is cheap to repeat.
  if (color == color_) return;
  color_ = color;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintSymbol(p, name_, QRectF(rect()), color_);
}

}  // namespace vantorell::menu
