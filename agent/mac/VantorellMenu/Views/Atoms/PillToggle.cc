#include "VantorellMenu/Views/Atoms/PillToggle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

PillToggle::PillToggle(bool on, QWidget* parent) : QAbstractButton(parent), animation_(new QVariantAnimation(this)) {
  setCheckable(true);
  setChecked(on);
  knob_ = on ? 1 : 0;
  setFixedSize(32, 18);
  setAccessibleDescription(accessibleValue());
  animation_->setDuration(150);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knob_ = v.toDouble();
    update();
  });
}

// A click sets its state with the refresh held back (checkStateSet() does not
// run for it), and a slot of toggled() may set it again before this returns:
// the knob slides to wherever the click left it.
void PillToggle::nextCheckState() {
  QAbstractButton::nextCheckState();
  setAccessibleDescription(accessibleValue());
  animateTo(isChecked());
}

// Every other change of the check state lands here, also one made under a
// QSignalBlocker, where toggled() stays silent: a list that sets its rows'
// switches quietly still sees them drawn as they are, at once.
void PillToggle::checkStateSet() {
  QAbstractButton::checkStateSet();
  setAccessibleDescription(accessibleValue());
  animation_->stop();
  knob_ = isChecked() ? 1 : 0;
  update();
}

void PillToggle::animateTo(bool on) {
  animation_->stop();
  animation_->setStartValue(knob_);
  animation_->setEndValue(on ? 1.0 : 0.0);
  animation_->start();
}

void PillToggle::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
    update();
  }
  QAbstractButton::changeEvent(event);
}

void PillToggle::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.45);
  QColor off = theme.isDark() ? ToQColor(tokens::kWhite.withAlpha(0.2)) : ToQColor(tokens::kBlack.withAlpha(0.15));
  QColor on = ToQColor(tokens::kAccentBlue);
  // The track cross-fades with the knob's travel.
  QColor track(static_cast<int>(off.red() + (on.red() - off.red()) * knob_),
               static_cast<int>(off.green() + (on.green() - off.green()) * knob_),
               static_cast<int>(off.blue() + (on.blue() - off.blue()) * knob_));
  track.setAlphaF(static_cast<float>(off.alphaF() + (on.alphaF() - off.alphaF()) * knob_));
  QPainterPath pill;
  pill.addRoundedRect(QRectF(0, 0, 32, 18), 9, 9);
  p.fillPath(pill, track);
  double x = 2 + knob_ * (32 - 14 - 4);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, 2, 14, 14));
}

}  // namespace vantorell::menu
