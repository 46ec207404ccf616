// The background of every file and process list row: the theme's row
// surface, and for a pack or group row a faint accent wash over it.
#pragma once

class QPainter;
class QRect;
class QWidget;

namespace vantorell::menu {

void PaintRuleRowBackground(QPainter& painter, const QRect& rect, bool isAggregate, const QWidget* themed);

}  // namespace vantorell::menu
