#include "VantorellMenu/Views/Atoms/Hairline.h"

#include <QWidget>

#include <algorithm>

namespace vantorell::menu {

double HairlineThickness(const QWidget* widget) { return std::max(0.5, 1.0 / widget->devicePixelRatioF()); }

QRectF BottomHairline(const QWidget* widget) {
  const double thickness = HairlineThickness(widget);
  return QRectF(0, widget->height() - thickness, widget->width(), thickness);
}

QRectF LeftHairline(const QWidget* widget) { return QRectF(0, 0, HairlineThickness(widget), widget->height()); }

}  // namespace vantorell::menu
