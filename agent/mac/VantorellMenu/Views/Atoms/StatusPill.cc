/*
 * Draws a tinted capsule holding a dot and a label, both derived from the status given at
 * construction. The label and the tone come from the view model's functions; the tone is then
 * mapped to a theme colour at each paint. The size hint and the paint rely on the same font and
 * horizontal offsets.
 */
#include "VantorellMenu/Views/Atoms/StatusPill.h"

#include <QPainter>
#include <QPainterPath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {
namespace {
QFont PillFont() { return SystemFont(11.5, QFont::DemiBold); }
}  // namespace

StatusPill::StatusPill(StatusPillStatus status, QWidget* parent) : QWidget(parent), status_(std::move(status)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString StatusPill::label() const { return QString::fromStdString(StatusPillLabel(status_)); }

QColor StatusPill::tone() const {
  ThemePalette theme = ThemePalette::of(this);
  switch (StatusPillTone(status_)) {
    case PillTone::ok: return ToQColor(theme.semantic().ok);
    case PillTone::warn: return ToQColor(theme.semantic().warn);
    case PillTone::bad: return ToQColor(theme.semantic().bad);
    case PillTone::textDim: break;
  }
  return ToQColor(theme.text().textDim);
}

QSize StatusPill::sizeHint() const {
  const QSize text = KitFontMetrics(PillFont()).size(label());
  // Margin 10, dot 6, gap 6, text, margin 10: text of 60 by 14 gives 92 by 22.
  return {10 + 6 + 6 + text.width() + 10, text.height() + 8};
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = tone();
  QPainterPath capsule;
  // A radius of half the height makes both ends full half circles.
  capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  QColor fill = c;
  fill.setAlphaF(c.alphaF() * 0.15f);
  p.fillPath(capsule, fill);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(10, height() / 2.0 - 3, 6, 6));
  p.setFont(PillFont());
  p.setPen(c);
  // 22 is where the text starts in sizeHint's sum, 10 + 6 + 6; change the two together.
  DrawKitText(p, QRect(22, 0, width() - 22, height()), Qt::AlignLeft | Qt::AlignVCenter, label());
}

}  // namespace vantorell::menu
