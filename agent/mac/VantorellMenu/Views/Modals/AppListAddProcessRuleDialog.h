// The form that adds one process rule or edits one: executable, argument
// pattern (stored, not yet enforced by the daemon) and action, built from
// ProcessRuleForm.
#pragma once

#include "VantorellMenu/Views/Modals/RuleFormDialog.h"

namespace vantorell::menu {

class AppListAddProcessRuleDialog : public RuleFormDialog<ProcessRuleForm, ProcessRule> {
  Q_OBJECT

 public:
  using Inputs = RuleFormInputs<ProcessRule>;

  AppListAddProcessRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent = nullptr);

  QLineEdit* appField() const { return pattern_; }
  QLineEdit* argvField() const { return argv_; }
  QWidget* argvCaveat() const { return caveat_; }

 private:
  QWidget* caveat_;
  QLineEdit* argv_;
};

}  // namespace vantorell::menu
