// The group field of the add and edit rule dialogs: "Group", a picker of
// "No group", the tab's groups and "New group…", and while a new group is
// chosen a name field with the name's problem under it. The selection and
// the name belong to the dialog; the field reports every change.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/RuleGroupFieldModel.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace vantorell::menu {

class RuleGroupField : public QWidget {
  Q_OBJECT

 public:
  RuleGroupField(std::vector<UserGroupRef> groups, GroupFieldSelection selection, const QString& newName,
                 QWidget* parent = nullptr);

  GroupFieldSelection selection() const { return selection_; }
  QString newName() const;
  void setSelection(const GroupFieldSelection& selection);
  void setNewName(const QString& name);
  // The dialog's message for the new name; shown only under a non-blank name.
  void setNameError(const std::optional<std::string>& error);

  QComboBox* picker() const { return picker_; }
  QLineEdit* nameField() const { return name_; }
  QLabel* errorLabel() const { return error_; }

 signals:
  void selectionChanged();
  void newNameChanged();

 protected:
  // The title and the name's problem follow a change of the scheme.
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void recolour();

  std::vector<UserGroupRef> groups_;
  GroupFieldSelection selection_;
  std::optional<std::string> nameError_;
  QLabel* title_;
  QComboBox* picker_;
  QLineEdit* name_;
  QLabel* error_;
};

}  // namespace vantorell::menu
