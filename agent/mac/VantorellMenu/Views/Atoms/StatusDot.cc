/*
 * Paints a status colour twice, as a faint disc 12 across and a solid one 8 across on top. The
 * colour follows the kind and the current theme at each paint.
 */
#include "VantorellMenu/Views/Atoms/StatusDot.h"

#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

StatusDot::StatusDot(StatusKind kind, QWidget* parent) : QWidget(parent), kind_(kind) { setFixedSize(12, 12); }

void StatusDot::setKind(StatusKind kind) {
  kind_ = kind;
  update();
}

QColor StatusDot::color() const {
  const tokens::Semantic& s = ThemePalette::of(this).semantic();
  switch (kind_) {
    case StatusKind::healthy: return ToQColor(s.ok);
    case StatusKind::degraded: return ToQColor(s.warn);
    // Shares the fallback below, so a value outside the enum also shows as bad, not as healthy.
    case StatusKind::stopped: break;
  }
  return ToQColor(s.bad);
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor halo = color();
  halo.setAlphaF(0.13f);
  p.setBrush(halo);
  p.drawEllipse(QRectF(0, 0, 12, 12));
  p.setBrush(color());
  p.drawEllipse(QRectF(2, 2, 8, 8));
}

}  // namespace vantorell::menu
