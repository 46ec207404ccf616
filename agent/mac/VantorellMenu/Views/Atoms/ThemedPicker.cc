/*
 * Paints the closed combo box by hand and recolours its popup list, looking the theme up afresh
 * each time, so the picker stores no colours and a scheme switch needs only a repaint or the next
 * opening.
 */
#include "VantorellMenu/Views/Atoms/ThemedPicker.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

ThemedPicker::ThemedPicker(QWidget* parent) : QComboBox(parent) {
  setFont(FontSmall());
  setCursor(Qt::PointingHandCursor);
}

void ThemedPicker::showPopup() {
  ThemePalette theme = ThemePalette::of(this);
  // The palette is set before the base class opens the list, so the list appears in these colours.
  QPalette p = view()->palette();
  p.setColor(QPalette::Base, ToQColor(theme.surface().bgAlt));
  p.setColor(QPalette::Window, ToQColor(theme.surface().bgAlt));
  p.setColor(QPalette::Text, ToQColor(theme.text().text));
  p.setColor(QPalette::WindowText, ToQColor(theme.text().text));
  p.setColor(QPalette::Highlight, ToQColor(tokens::kAccentBlue));
  p.setColor(QPalette::HighlightedText, Qt::white);
  view()->setPalette(p);
  QComboBox::showPopup();
}

void ThemedPicker::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.fillPath(box, ToQColor(theme.surface().bgRow));
  p.strokePath(box, QPen(ToQColor(hasFocus() ? tokens::kAccentBlue : theme.text().borderStrong), 1));
  const int chevron = 9;
  // At width 120 the text spans x 8 to 99 and the chevron starts at 103, which leaves a gap of 4;
  // longer text is elided to those 91 pixels.
  const QRect textRect = rect().adjusted(8, 0, -(chevron + 12), 0);
  p.setPen(ToQColor(isEnabled() ? theme.text().text : theme.text().textDim));
  p.setFont(font());
  DrawKitText(p, textRect, Qt::AlignVCenter | Qt::AlignLeft,
              KitFontMetrics(font()).elidedText(currentText(), Qt::ElideRight, textRect.width()));
  PaintSymbol(p, QStringLiteral("chevron.down"),
              QRectF(width() - chevron - 8, (height() - chevron) / 2.0, chevron, chevron),
              ToQColor(theme.text().textDim));
}

}  // namespace vantorell::menu
