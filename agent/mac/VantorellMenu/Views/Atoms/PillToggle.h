// An on/off switch shaped as a pill with a sliding white knob (32 by 18).
// Clicking flips it (toggled() reports the new value) and slides the knob; a
// value set from outside, signals blocked or not, shows at once. A disabled
// switch is faded to 0.45 and lets clicks fall through.
#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace vantorell::menu {

class PillToggle : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PillToggle(bool on = false, QWidget* parent = nullptr);

  // "On" or "Off", also while disabled.
  QString accessibleValue() const { return isChecked() ? tr("On") : tr("Off"); }
  QSize sizeHint() const override { return {32, 18}; }
  // Where the knob is drawn: 0 at the leading end, 1 at the trailing end.
  double knobPosition() const { return knob_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void nextCheckState() override;
  void checkStateSet() override;

 private:
  void animateTo(bool on);

  double knob_ = 0;  // 0 at the leading end, 1 at the trailing end
  QVariantAnimation* animation_;
};

}  // namespace vantorell::menu
