// Where a half-point hairline along a widget's bottom edge is filled. It is
// never thinner than one device pixel: a half-pixel rectangle fills nothing
// on a 1x screen, so the line would vanish there.
#pragma once

#include <QRectF>

class QWidget;

namespace vantorell::menu {

QRectF BottomHairline(const QWidget* widget);

}  // namespace vantorell::menu
