// The process rule list's row: the file row without an operation column.
#pragma once

#include "VantorellMenu/Views/Composites/LocalRuleRow.h"

namespace vantorell::menu {

class ProcessRuleRow : public LocalRuleRow<ProcessRule> {
  Q_OBJECT

 public:
  using LocalRuleRow::LocalRuleRow;
  ElidedLabel* appText() const { return patternText(); }
  // The argument pattern beside the app; hidden without one.
  ElidedLabel* argvText() const { return argvText_; }
  QLineEdit* appField() const { return patternField(); }
  const std::string& draftApp() const { return draftPattern(); }
  void commitApp() { commitPattern(); }
};

}  // namespace vantorell::menu
