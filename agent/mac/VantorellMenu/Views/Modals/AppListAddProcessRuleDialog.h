// The form that adds one process rule or edits one: executable, argument
// pattern (stored, not yet enforced by the daemon) and action. Built on the
// file rule dialog's frame; it builds the rule from ProcessRuleForm and hands
// it to `onSubmit`, never writing the policy and never closing itself.
#pragma once

#include <functional>
#include <optional>

#include "VantorellMenu/Models/RuleDialogForms.h"
#include "VantorellMenu/Views/Modals/RuleDialogFrame.h"

namespace vantorell::menu {

class RuleGroupField;

class AppListAddProcessRuleDialog : public RuleDialogFrame {
  Q_OBJECT

 public:
  struct Inputs {
    std::optional<ProcessRule> prefill;
    bool editing = false;
    RuleActionChoice initialChoice = RuleActionChoice::deny;
    std::function<void()> onCancel;
    std::function<void(const ProcessRule& rule, bool isEdit)> onSubmit;
    // With both, the dialog shows the group field and submits through
    // onSubmitGrouped with the group decision.
    std::optional<RuleGroupFieldConfig> groupField;
    std::function<void(const ProcessRule& rule, bool isEdit, const GroupChoice& group)> onSubmitGrouped;
  };

  AppListAddProcessRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent = nullptr);

  const ProcessRuleForm& form() const { return form_; }
  QLineEdit* appField() const { return app_; }
  QLineEdit* argvField() const { return argv_; }
  SegmentedTab* actionControl() const { return action_; }
  // None without a group field.
  RuleGroupField* groupField() const { return groupField_; }
  QWidget* argvCaveat() const { return caveat_; }

 private:
  void refresh();
  void submit();

  std::function<void(const ProcessRule&, bool)> onSubmit_;
  std::function<void(const ProcessRule&, bool, const GroupChoice&)> onSubmitGrouped_;
  ProcessRuleForm form_;
  QLineEdit* app_;
  QWidget* caveat_;
  QLineEdit* argv_;
  SegmentedTab* action_;
  RuleGroupField* groupField_ = nullptr;
};

}  // namespace vantorell::menu
