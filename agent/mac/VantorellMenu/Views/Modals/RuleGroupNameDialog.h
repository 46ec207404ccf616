// The sheet that names a rule group (rename, or a new group from a section's
// menu). It knows nothing of groups: the opener's `validate` decides, and a
// message blocks confirming. Return in the name field confirms only while the
// name is acceptable; the confirmed name is trimmed of white space and line
// breaks. The opener closes the dialog from its callbacks.
#pragma once

#include <functional>
#include <string>

#include "VantorellMenu/Models/RuleDialogForms.h"
#include "VantorellMenu/Views/Modals/RuleDialogFrame.h"

namespace vantorell::menu {

class RuleGroupNameDialog : public RuleDialogFrame {
  Q_OBJECT

 public:
  struct Inputs {
    std::string title;
    std::string initialName;
    std::string confirmTitle;
    GroupNameForm::Validate validate;
    std::function<void()> onCancel;
    std::function<void(const std::string& name)> onConfirm;
  };

  RuleGroupNameDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return field_; }
  QLabel* errorLabel() const { return error_; }
  const GroupNameForm& form() const { return form_; }
  // Checks the typed name again: the names it is checked against changed
  // (a save made elsewhere) while the sheet was open.
  void revalidate() { refresh(); }

 private:
  void refresh();
  void confirm();

  std::function<void(const std::string&)> onConfirm_;
  GroupNameForm form_;
  QLineEdit* field_;
  QLabel* error_;
};

}  // namespace vantorell::menu
