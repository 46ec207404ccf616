// Where a half-point hairline of a widget is filled. It is never thinner
// than one device pixel: a half-pixel rectangle fills nothing on a 1x
// screen, so the line would vanish there.
#pragma once

#include <QRectF>

class QWidget;

namespace vantorell::menu {

// The hairline's thickness on the widget's screen.
double HairlineThickness(const QWidget* widget);
// Along the widget's bottom edge.
QRectF BottomHairline(const QWidget* widget);
// Along its left edge.
QRectF LeftHairline(const QWidget* widget);

}  // namespace vantorell::menu
