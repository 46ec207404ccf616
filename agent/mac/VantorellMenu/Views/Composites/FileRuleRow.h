// The file rule list's row; the operation column is the file kind's own.
#pragma once

#include "VantorellMenu/Views/Composites/LocalRuleRow.h"

namespace vantorell::menu {

class FileRuleRow : public LocalRuleRow<FileRule> {
  Q_OBJECT

 public:
  using LocalRuleRow::LocalRuleRow;
  QLabel* operationBadge() const { return opBadge_; }
  // Made with the row's first inline edit; none before.
  QComboBox* operationPicker() const { return opPicker_; }
  ElidedLabel* pathText() const { return patternText(); }
  QLineEdit* pathField() const { return patternField(); }
  const std::string& draftPath() const { return draftPattern(); }
  void commitPath() { commitPattern(); }
};

}  // namespace vantorell::menu
