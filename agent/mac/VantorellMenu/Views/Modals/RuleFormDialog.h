// What the file and process rule dialogs share: the heading, the pattern
// field with its hint, the action and group sections, and the confirm that
// builds the rule from the form and hands it to `onSubmit` with whether it was
// an edit; the dialog never writes the policy and never closes itself. Each
// kind adds its own fields between the pattern and the action. Made for
// FileRuleForm and ProcessRuleForm.
#pragma once

#include <functional>
#include <optional>

#include "VantorellMenu/Models/RuleDialogForms.h"
#include "VantorellMenu/Views/Modals/RuleDialogFrame.h"

namespace vantorell::menu {

class RuleGroupField;

template <class Rule>
struct RuleFormInputs {
  std::optional<Rule> prefill;
  bool editing = false;
  RuleActionChoice initialChoice = RuleActionChoice::deny;
  std::function<void()> onCancel;
  std::function<void(const Rule& rule, bool isEdit)> onSubmit;
  // With both, the dialog shows the group field and submits through
  // onSubmitGrouped with the group decision.
  std::optional<RuleGroupFieldConfig> groupField;
  std::function<void(const Rule& rule, bool isEdit, const GroupChoice& group)> onSubmitGrouped;
};

template <class Form, class Rule>
class RuleFormDialog : public RuleDialogFrame {
 public:
  const Form& form() const { return form_; }
  SegmentedTab* actionControl() const { return action_; }
  // None without a group field.
  RuleGroupField* groupField() const { return groupField_; }

 protected:
  // How the kind names its dialog and its pattern field.
  struct Look {
    const char* objectName;
    QString subtitle;
    QString patternLabel;
    QString placeholder;
    const char* fieldName;
    QString hint;
    std::string Form::*pattern;
  };
  RuleFormDialog(RuleFormInputs<Rule>& inputs, Form form, const Look& look, tokens::Scheme scheme,
                 QWidget* parent);
  // The action and group sections after the kind's own fields; then the
  // dialog is ready.
  void finish(std::optional<RuleGroupFieldConfig> groupField);

  Form form_;
  QLineEdit* pattern_ = nullptr;
  QLabel* hint_ = nullptr;

 private:
  void refresh();
  void submit();

  std::function<void(const Rule&, bool)> onSubmit_;
  std::function<void(const Rule&, bool, const GroupChoice&)> onSubmitGrouped_;
  SegmentedTab* action_ = nullptr;
  RuleGroupField* groupField_ = nullptr;
};

extern template class RuleFormDialog<FileRuleForm, FileRule>;
extern template class RuleFormDialog<ProcessRuleForm, ProcessRule>;

}  // namespace vantorell::menu
