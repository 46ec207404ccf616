#include "VantorellMenu/Views/Composites/RuleRowGrip.h"

#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

RuleRowGrip::RuleRowGrip(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kRuleRowGripWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // The row under the grip owns presses and drags; the tooltip is the row's
  // to show as well (see the lists).
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setToolTip(tr("Drag to reorder"));
  setAccessibleName(tr("Drag to reorder"));
}

void RuleRowGrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double side = 11;
  QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  PaintSymbol(p, symbolName(), box, ToQColor(ThemePalette::of(this).text().textDim));
}

RuleRowGripSpacer::RuleRowGripSpacer(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kRuleRowGripWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QWidget* RuleRowGripOrSpacer(bool draggable, QWidget* parent) {
  if (draggable) return new RuleRowGrip(parent);
  return new RuleRowGripSpacer(parent);
}

}  // namespace vantorell::menu
