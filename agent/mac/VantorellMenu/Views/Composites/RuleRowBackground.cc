/*
 * Paints the surface and accent wash of rule rows and animates the wash strength. Rows pass the
 * opacity for their marks to a RuleRowFade, which repaints the row at each step, and paint with
 * the strength it reports.
 */
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

void PaintRuleRowBackground(QPainter& painter, const QRect& rect, bool isAggregate, const QWidget* themed) {
  ThemePalette theme = ThemePalette::of(themed);
  painter.fillRect(rect, ToQColor(theme.surface().bgRow));
  if (isAggregate) painter.fillRect(rect, ToQColor(tokens::kAccentBlue, 0.08));
}

double RuleRowWashOpacity(bool highlighted, bool hit) {
  if (highlighted) return 0.22;
  if (hit) return 0.18;
  return 0;
}

void PaintRuleRowWash(QPainter& painter, const QRectF& rect, double opacity) {
  if (opacity > 0) painter.fillRect(rect, ToQColor(tokens::kAccentBlue, opacity));
}

RuleRowFade::RuleRowFade(QWidget* row) : QObject(row), row_(row), easing_(new QVariantAnimation(this)) {
  easing_->setDuration(kEaseMs);
  easing_->setEasingCurve(QEasingCurve::OutCubic);
  connect(easing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toDouble();
    if (row_) row_->update();
  });
}

// Repeating the current target without a highlight change returns early, so refreshing marks in
// mid-ease does not cut it short. Losing the highlight on a hit row eases from 0.22 to 0.18.
void RuleRowFade::setStrength(double strength, bool highlightChanged) {
  const bool ease = highlightChanged && strength != shown_;
  if (strength == target_ && !ease) return;
  target_ = strength;
  // A running ease would otherwise go on overwriting shown_.
  easing_->stop();
  if (ease) {
    easing_->setStartValue(shown_);
    easing_->setEndValue(strength);
    easing_->start();
  } else {
    shown_ = strength;
  }
  if (row_) row_->update();
}

void RuleRowFade::follow(QWidget* row) {
  // Ownership moves too, so deleting the former row leaves the fade alive.
  setParent(row);
  row_ = row;
  if (row_) row_->update();
}

}  // namespace vantorell::menu
