/*
 * Lets the platform style draw a tool button's background and paints a symbol over it. The colour
 * is read from the theme at each paint.
 */
#include "VantorellMenu/Views/Atoms/SymbolButton.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

SymbolButton::SymbolButton(const QString& symbol, const QString& help, QWidget* parent, int side)
    : QToolButton(parent), symbol_(symbol), side_(side) {
  setAutoRaise(true);
  // A click does not take the keyboard focus away from the widget that has it.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(20, 20);
  setToolTip(help);
}

QColor SymbolButton::color() const { return ToQColor(ThemePalette::of(this).text().textDim); }

void SymbolButton::paintEvent(QPaintEvent*) {
  // The style draws the hover and press face; the symbol goes on top.
  QStylePainter p(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // With icon and text emptied, the style paints only the face, and nothing shows under the
  // symbol.
  option.icon = QIcon();
  option.text.clear();
  p.drawComplexControl(QStyle::CC_ToolButton, option);
  p.setRenderHint(QPainter::Antialiasing);
  // A side of 11 in the 20 square leaves 4.5 around it.
  QRectF box((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_);
  PaintSymbol(p, symbol_, box, color());
}

}  // namespace vantorell::menu
