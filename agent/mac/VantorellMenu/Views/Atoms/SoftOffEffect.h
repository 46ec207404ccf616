// How a soft-off rule, pack or group is drawn: fully desaturated and at a
// given opacity (half by default). Qt offers one effect per widget and none
// that greys, so both steps live in one effect.
#pragma once

#include <QGraphicsEffect>

class QWidget;

namespace vantorell::menu {

class SoftOffEffect : public QGraphicsEffect {
  Q_OBJECT

 public:
  explicit SoftOffEffect(double opacity = 0.5, bool greyscale = true, QObject* parent = nullptr);
  double opacity() const { return opacity_; }
  bool greyscale() const { return greyscale_; }

 protected:
  void draw(QPainter* painter) override;

 private:
  double opacity_;
  bool greyscale_;
};

// Puts `widget` in the soft-off look when `off`, or back to normal; the
// effect is created once and only switched on and off.
void SetSoftOff(QWidget* widget, bool off, double opacity = 0.5, bool greyscale = true);
// Whether `widget` currently draws soft-off (for tests and screenshots).
bool IsSoftOff(const QWidget* widget);

}  // namespace vantorell::menu
