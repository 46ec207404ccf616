#include "VantorellMenu/Views/Atoms/Hairline.h"

#include <QWidget>

#include <algorithm>

namespace vantorell::menu {

QRectF BottomHairline(const QWidget* widget) {
  const double thickness = std::max(0.5, 1.0 / widget->devicePixelRatioF());
  return QRectF(0, widget->height() - thickness, widget->width(), thickness);
}

}  // namespace vantorell::menu
