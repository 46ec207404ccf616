// Where a half-point hairline of a widget is filled. It is never thinner
// than one device pixel: a half-pixel rectangle fills nothing on a 1x
// screen, so the line would vanish there.
#pragma once

#include <QRectF>
#include <QWidget>

namespace vantorell::menu {

// The hairline's thickness on the widget's screen.
double HairlineThickness(const QWidget* widget);
// Along the widget's bottom edge.
QRectF BottomHairline(const QWidget* widget);
// Along its left edge.
QRectF LeftHairline(const QWidget* widget);

// A hairline of its own in the scheme's border colour, one point across:
// horizontal along its top edge, vertical along its left, `inset` points
// short of both ends.
class HairlineView : public QWidget {
 public:
  HairlineView(Qt::Orientation orientation, QWidget* parent, int inset = 0);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation orientation_;
  int inset_;
};

}  // namespace vantorell::menu
