/*
 * Makes the labels, dividers and digit font used in the popover, and measures how tall a layout is
 * at a given width. EqualWidthDigitsFont tries the system face first and falls back only when
 * DigitsShareOneWidth finds uneven digits. The functions keep no state between calls.
 */
#include "VantorellMenu/Views/Popover/PopoverText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QLayout>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {
namespace {

bool DigitsShareOneWidth(const QFont& font) {
  QFontMetricsF fm(font);
  const qreal width = fm.horizontalAdvance(QLatin1Char('0'));
  // Each digit is compared exactly with '0', so even a fraction of a pixel's difference counts as
  // uneven.
  for (char d = '1'; d <= '9'; ++d) {
    if (fm.horizontalAdvance(QLatin1Char(d)) != width) return false;
  }
  return true;
}

}  // namespace

QLabel* PopoverText(const QString& text, double size, QFont::Weight weight, const QColor& colour, double kerning,
                    QWidget* parent) {
  QLabel* label = PlainLabel(text, parent);
  QFont font = SystemFont(size, weight);
  if (kerning != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
  label->setFont(font);
  SetTextColour(label, colour);
  return label;
}

QFont EqualWidthDigitsFont(double size, QFont::Weight weight) {
  QFont font = SystemFont(size, weight);
  if (DigitsShareOneWidth(font)) return font;
  // The system face has proportional digits here: take the fixed face, whose
  // digits always share one width.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setWeight(weight);
  // The fixed face arrives in the platform's own size, so the wanted one is set here.
  return WithDesignSize(fixed, size);
}

int HeightAtWidth(const QLayout& layout, int width) {
  // Both totals include the layout's margins.
  return layout.hasHeightForWidth() ? layout.totalHeightForWidth(width) : layout.totalSizeHint().height();
}

QWidget* PopoverDivider(const QColor& colour, QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFixedHeight(1);
  // Without this the frame would not paint its Window colour and the rule would not show.
  rule->setAutoFillBackground(true);
  QPalette pal = rule->palette();
  pal.setColor(QPalette::Window, colour);
  rule->setPalette(pal);
  return rule;
}

}  // namespace vantorell::menu
