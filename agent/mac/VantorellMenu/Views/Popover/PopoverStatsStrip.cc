#include "VantorellMenu/Views/Popover/PopoverStatsStrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

QWidget* Cell(const QString& value, const QString& label, const QColor& valueColour, const ThemePalette& theme) {
  auto* cell = new QWidget();
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(14, 0, 14, 0);
  column->setSpacing(2);
  QLabel* number = PopoverText(value, 20, QFont::DemiBold, valueColour);
  QFont digits = EqualWidthDigitsFont(20, QFont::DemiBold);
  digits.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  number->setFont(digits);
  number->setObjectName(QStringLiteral("statsValue"));
  column->addWidget(number);
  column->addWidget(PopoverText(label, 10.5, QFont::DemiBold, ToQColor(theme.text().textDim), 0.4));
  return cell;
}

QWidget* Rule(const ThemePalette& theme) {
  QWidget* rule = PopoverDivider(ToQColor(theme.text().border));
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
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MenuBarStatsStrip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(0);
  row->addWidget(Cell(formatCount(blocked), tr("24H BLOCKED"), ToQColor(theme.semantic().bad), theme), 1);
  row->addWidget(Rule(theme), 0, Qt::AlignVCenter);
  row->addWidget(Cell(formatCount(logged), tr("24H LOGGED"), ToQColor(theme.text().text), theme), 1);
  row->addWidget(Rule(theme), 0, Qt::AlignVCenter);
  row->addWidget(Cell(formatCount(monitored), tr("MONITORED"), ToQColor(tokens::kAccentBlue), theme), 1);
}

}  // namespace vantorell::menu
