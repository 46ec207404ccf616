/*
 * Computes and paints hairlines. The edge rectangles and HairlineView::paintEvent() share one
 * thickness rule, so they match on the same screen.
 */
#include "VantorellMenu/Views/Atoms/Hairline.h"

#include <QPainter>

#include <algorithm>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

// One device pixel at 1x (1.0) and at 2x (0.5); beyond that the 0.5 floor holds, so a 3x screen
// gets 1.5 device pixels.
double HairlineThickness(const QWidget* widget) { return std::max(0.5, 1.0 / widget->devicePixelRatioF()); }

QRectF BottomHairline(const QWidget* widget) {
  const double thickness = HairlineThickness(widget);
  return QRectF(0, widget->height() - thickness, widget->width(), thickness);
}

QRectF LeftHairline(const QWidget* widget) { return QRectF(0, 0, HairlineThickness(widget), widget->height()); }

HairlineView::HairlineView(Qt::Orientation orientation, QWidget* parent, int inset)
    : QWidget(parent), orientation_(orientation), inset_(inset) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
  } else {
    setFixedWidth(1);
  }
}

void HairlineView::paintEvent(QPaintEvent*) {
  const double thickness = HairlineThickness(this);
  // An inset above half the length gives an empty line, not a negative one: 10 - 2 * 6 = -2
  // becomes 0.
  const QRectF line = orientation_ == Qt::Horizontal
                          ? QRectF(inset_, 0, std::max(0, width() - 2 * inset_), thickness)
                          : QRectF(0, inset_, thickness, std::max(0, height() - 2 * inset_));
  QPainter p(this);
  p.fillRect(line, ToQColor(ThemePalette::of(this).text().border));
}

}  // namespace vantorell::menu
