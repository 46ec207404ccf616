/*
 * Shows where something comes from as a short text in a tinted box. The kind is fixed at
 * construction; text and colour are derived from it on demand, and the size hint measures with the
 * same font the paint uses. The conversion functions map kinds to text and back.
 */
#include "VantorellMenu/Views/Atoms/SourceTag.h"

#include <QPainter>
#include <QPainterPath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

// The views point at string literals, so they outlive the call. A value outside the enum gives the
// dash too.
std::string_view SourceKindText(SourceKind kind) {
  switch (kind) {
    case SourceKind::org: return "ORG";
    case SourceKind::local: return "LOCAL";
    case SourceKind::unknown: break;
  }
  return "\u2014";
}

std::optional<SourceKind> SourceKindFromText(std::string_view text) {
  // Compares with the output of SourceKindText, so the two directions cannot drift apart. The
  // match is exact: "org" gives no value.
  for (SourceKind k : {SourceKind::org, SourceKind::local, SourceKind::unknown}) {
    if (text == SourceKindText(k)) return k;
  }
  return std::nullopt;
}

SourceTag::SourceTag(SourceKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SourceTag::text() const {
  return QString::fromUtf8(SourceKindText(kind_).data(), SourceKindText(kind_).size());
}

QColor SourceTag::color() const {
  ThemePalette theme = ThemePalette::of(this);
  switch (kind_) {
    case SourceKind::org: return ToQColor(theme.semantic().orgC);
    case SourceKind::local: return ToQColor(theme.semantic().local);
    case SourceKind::unknown: break;
  }
  return ToQColor(theme.text().textDim);
}

QFont SourceTag::font() const {
  QFont f = FontLabel();
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return f;
}

QSize SourceTag::sizeHint() const {
  const QSize size = KitFontMetrics(font()).size(text());
  // Leaves 6 on each side and 2 above and below: text of 24 by 12 gives 36 by 16.
  return {size.width() + 12, size.height() + 4};
}

void SourceTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = color();
  QPainterPath box;
  // Half of the 0.5 outline lies outside its path, so an inset of 0.25 keeps it within the widget.
  box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
  QColor fill = c;
  fill.setAlphaF(c.alphaF() * (ThemePalette::of(this).isDark() ? 0.16f : 0.1f));
  p.fillPath(box, fill);
  QColor line = c;
  line.setAlphaF(c.alphaF() * 0.3f);
  p.strokePath(box, QPen(line, 0.5));
  p.setFont(font());
  p.setPen(c);
  DrawKitText(p, rect(), Qt::AlignCenter, text());
}

}  // namespace vantorell::menu
