#include "VantorellMenu/Views/Atoms/LinkButton.h"

#include <QPushButton>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

QAbstractButton* LinkButton(const QString& title, const QFont& font, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(font);
  // The accent is the same in both schemes: nothing to follow on a switch.
  // A link starts where the text beside it starts: a half-size title draws
  // narrower than the whole-size hint it is given, and centred it would sit
  // indented by half the difference.
  button->setStyleSheet(
      QStringLiteral(
          "QPushButton { border: none; padding: 0; background: transparent; color: %1; text-align: left; }")
          .arg(ToQColor(tokens::kAccentBlue).name()));
  return button;
}

}  // namespace vantorell::menu
