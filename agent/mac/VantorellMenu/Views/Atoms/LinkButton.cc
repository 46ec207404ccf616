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
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; color: %1; }")
                            .arg(ToQColor(tokens::kAccentBlue).name()));
  return button;
}

}  // namespace vantorell::menu
