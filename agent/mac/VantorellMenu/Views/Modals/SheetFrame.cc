#include "VantorellMenu/Views/Modals/SheetFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

void PrepareSheet(QDialog* dialog, int width) {
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFixedWidth(width);
  const ThemePalette theme = ThemePalette::of(dialog->parentWidget() ? dialog->parentWidget() : dialog);
  ThemePalette::apply(dialog, theme.scheme());
  dialog->setAutoFillBackground(true);
  QPalette pal = dialog->palette();
  pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
  dialog->setPalette(pal);
}

SheetParts BuildSheet(QDialog* dialog, QVBoxLayout* column, const QString& title, const QString& subtitle) {
  const ThemePalette theme = ThemePalette::of(dialog);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  SheetParts parts;

  auto* header = new QVBoxLayout();
  header->setContentsMargins(20, 14, 20, 8);
  header->setSpacing(4);
  parts.title = PlainLabel(title, dialog);
  parts.title->setObjectName(QStringLiteral("sheetTitle"));
  QFont large = FontLarge();
  large.setWeight(QFont::DemiBold);
  parts.title->setFont(large);
  SetTextColour(parts.title, ToQColor(theme.text().text));
  header->addWidget(parts.title);
  parts.subtitle = PlainLabel(subtitle, dialog);
  parts.subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
  parts.subtitle->setFont(FontSmall());
  parts.subtitle->setWordWrap(true);
  SetTextColour(parts.subtitle, ToQColor(theme.text().textDim));
  header->addWidget(parts.subtitle);
  column->addLayout(header);

  parts.body = new QVBoxLayout();
  parts.body->setContentsMargins(20, 12, 20, 12);
  column->addLayout(parts.body);

  auto* bar = new QWidget(dialog);
  bar->setObjectName(QStringLiteral("sheetButtons"));
  bar->setAutoFillBackground(true);
  QPalette pal = bar->palette();
  pal.setColor(QPalette::Window, ToQColor(theme.surface().bgAlt));
  bar->setPalette(pal);
  parts.buttons = new QHBoxLayout(bar);
  parts.buttons->setContentsMargins(20, 8, 20, 14);
  column->addWidget(bar);
  return parts;
}

}  // namespace vantorell::menu
