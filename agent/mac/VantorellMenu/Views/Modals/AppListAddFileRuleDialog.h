// The form that adds one file rule or edits one: path pattern, operation and
// action, built from FileRuleForm.
#pragma once

#include "VantorellMenu/Views/Modals/RuleFormDialog.h"

namespace vantorell::menu {

class AppListAddFileRuleDialog : public RuleFormDialog<FileRuleForm, FileRule> {
  Q_OBJECT

 public:
  struct Inputs : RuleFormInputs<FileRule> {
    int pathGrammar = 1;
  };

  AppListAddFileRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent = nullptr);

  QLineEdit* pathField() const { return pattern_; }
  SegmentedTab* operationControl() const { return operation_; }
  QLabel* hintLabel() const { return hint_; }

 private:
  SegmentedTab* operation_;
};

}  // namespace vantorell::menu
