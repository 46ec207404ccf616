/*
 * Lays out three number-over-caption cells in a row with two thin upright rules between them. The
 * constructor turns each count into text and passes it to Cell, which stacks two labels that
 * shrink their own text while painting if the cell is too narrow. Nothing updates later: the strip
 * keeps no counts, so new numbers need a new strip.
 */
#include "VantorellMenu/Views/Popover/PopoverStatsStrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

// A cell's line: at the design size when it fits, else as large as the cell
// allows, so a long count or label is never cut.
class FittingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of 0 lets the row squeeze the label below its text's width, which is what
  // makes paintEvent shrink the text instead of the strip growing.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = font();
    const qreal wanted = KitFontMetrics(f).horizontalAdvance(text());
    // The font shrinks by the ratio of room to need. At size 20, text 90 wide in a label 70 wide
    // gives 20 * 70 / 90 * 2 = 31.1, floored to 31 and halved to 15.5. The result never goes below
    // 8.
    if (wanted > width() && wanted > 0) {
      // Down to the half pixel, which still draws exactly.
      const double size = std::floor(DesignPixelSize(f) * width() / wanted * 2) / 2;
      f = WithDesignSize(f, std::max(8.0, size));
    }
    // QLabel's own painting is replaced, so font, colour and alignment are applied here; an
    // alignment set on the label has no effect.
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    DrawKitText(p, rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// The cell is made without a parent; adding it to the strip's row gives it its owner.
QWidget* Cell(const QString& value, const QString& label, const QColor& valueColour, const ThemePalette& theme) {
  auto* cell = new QWidget();
  cell->setMinimumWidth(0);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(14, 0, 14, 0);
  column->setSpacing(2);
  auto* number = new FittingLabel();
  number->setTextFormat(Qt::PlainText);
  number->setText(value);
  SetTextColour(number, valueColour);
  QFont digits = EqualWidthDigitsFont(20, QFont::DemiBold);
  digits.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  number->setFont(digits);
  number->setObjectName(QStringLiteral("statsValue"));
  column->addWidget(number);
  auto* caption = new FittingLabel();
  caption->setTextFormat(Qt::PlainText);
  caption->setText(label);
  QFont captionFont = SystemFont(10.5, QFont::DemiBold);
  captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  caption->setFont(captionFont);
  SetTextColour(caption, ToQColor(theme.text().textDim));
  column->addWidget(caption);
  return cell;
}

QWidget* Rule(const ThemePalette& theme) {
  QWidget* rule = PopoverDivider(ToQColor(theme.text().border));
  // Overrides the divider's fixed height of 1, turning the horizontal rule into an upright one.
  rule->setFixedSize(1, 32);
  return rule;
}

}  // namespace

QString PopoverStatsStrip::formatCount(int64_t value) {
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  return locale.toString(static_cast<qlonglong>(value));
}

PopoverStatsStrip::PopoverStatsStrip(int64_t blocked, int64_t logged, int64_t monitored, const ThemePalette& theme,
                                     QWidget* parent, bool monitoredAtLeast)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MenuBarStatsStrip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(0);
  row->addWidget(Cell(formatCount(blocked), tr("24H BLOCKED"), ToQColor(theme.semantic().bad), theme), 1);
  row->addWidget(Rule(theme), 0, Qt::AlignVCenter);
  row->addWidget(Cell(formatCount(logged), tr("24H LOGGED"), ToQColor(theme.text().text), theme), 1);
  row->addWidget(Rule(theme), 0, Qt::AlignVCenter);
  // The unknown value is tested first, so it never gets a plus sign: -1 gives the dash even with
  // monitoredAtLeast, while 3 gives "3+" with it and "3" without.
  const QString count = monitored == kNotKnown ? QStringLiteral("\u2014")
                        : monitoredAtLeast      ? formatCount(monitored) + QStringLiteral("+")
                                                : formatCount(monitored);
  row->addWidget(Cell(count, tr("MONITORED"), ToQColor(tokens::kAccentBlue), theme), 1);
}

}  // namespace vantorell::menu
