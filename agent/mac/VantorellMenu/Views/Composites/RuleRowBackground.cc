#include "VantorellMenu/Views/Composites/RuleRowBackground.h"

#include <QPainter>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

void PaintRuleRowBackground(QPainter& painter, const QRect& rect, bool isAggregate, const QWidget* themed) {
  ThemePalette theme = ThemePalette::of(themed);
  painter.fillRect(rect, ToQColor(theme.surface().bgRow));
  if (isAggregate) painter.fillRect(rect, ToQColor(tokens::kAccentBlue, 0.08));
}

}  // namespace vantorell::menu
