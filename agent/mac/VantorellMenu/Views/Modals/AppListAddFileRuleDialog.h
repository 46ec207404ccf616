// The form that adds one file rule or edits one: path pattern, operation and
// action. It builds the rule from FileRuleForm on confirm and hands it to
// `onSubmit` with whether it was an edit; it never writes the policy and never
// closes itself.
#pragma once

#include <functional>
#include <optional>

#include "VantorellMenu/Models/RuleDialogForms.h"
#include "VantorellMenu/Views/Modals/RuleDialogFrame.h"

namespace vantorell::menu {

class RuleGroupField;

class AppListAddFileRuleDialog : public RuleDialogFrame {
  Q_OBJECT

 public:
  struct Inputs {
    std::optional<FileRule> prefill;
    bool editing = false;
    int pathGrammar = 1;
    RuleActionChoice initialChoice = RuleActionChoice::deny;
    std::function<void()> onCancel;
    std::function<void(const FileRule& rule, bool isEdit)> onSubmit;
    // With both, the dialog shows the group field and submits through
    // onSubmitGrouped with the group decision.
    std::optional<RuleGroupFieldConfig> groupField;
    std::function<void(const FileRule& rule, bool isEdit, const GroupChoice& group)> onSubmitGrouped;
  };

  AppListAddFileRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent = nullptr);

  const FileRuleForm& form() const { return form_; }
  QLineEdit* pathField() const { return path_; }
  SegmentedTab* operationControl() const { return operation_; }
  SegmentedTab* actionControl() const { return action_; }
  // None without a group field.
  RuleGroupField* groupField() const { return groupField_; }
  QLabel* hintLabel() const { return hint_; }

 private:
  void refresh();
  void submit();

  std::function<void(const FileRule&, bool)> onSubmit_;
  std::function<void(const FileRule&, bool, const GroupChoice&)> onSubmitGrouped_;
  FileRuleForm form_;
  QLineEdit* path_;
  SegmentedTab* operation_;
  SegmentedTab* action_;
  RuleGroupField* groupField_ = nullptr;
  QLabel* hint_;
};

}  // namespace vantorell::menu
