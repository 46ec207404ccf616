/*
 * Builds the column a rule tab sits in; it becomes the tab's own layout, so the tab must not have
 * one yet when this runs.
 */
#include "VantorellMenu/Views/Sections/RuleTabColumn.h"

#include <QVBoxLayout>
#include <QWidget>

namespace vantorell::menu {

QVBoxLayout* LayOutRuleTab(QWidget* tab, QWidget* testBar) {
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(testBar);
  auto* area = new QWidget(tab);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(16, 16, 16, 16);
  column->addWidget(area, 1);
  return areaLayout;
}

}  // namespace vantorell::menu
