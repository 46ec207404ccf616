// One line of the file rule list: switch, operation, path, shadow mark, edit
// icons, action and delete. Inline edit is a list-wide mode named by the
// list's editing row id; in it the path becomes a field that commits its
// trimmed text on Return, on focus loss and on Esc (Esc also ends the edit),
// and the operation and action become pickers. The row never changes its
// rule: every change leaves through a callback and comes back as a new rule.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Composites/RuleRowTextSlot.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vantorell::menu {

class PillToggle;
class ShadowMark;

class FileRuleRow : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    FileRule rule;
    bool canEdit = false;
    bool isSelected = false;
    bool allowsInlineEdit = true;
    std::optional<std::string> shadowNote;
    // The list's single editing row id, read and written through these.
    std::function<std::optional<std::string>()> editingRowID;
    std::function<void(std::optional<std::string>)> setEditingRowID;
    std::function<void()> onDelete;
    std::function<void(const std::string& id, const std::function<void(FileRule&)>& change)> onEdit;
    std::function<void(bool)> onToggleEnabled;
    std::function<void()> onEditDialog;
  };

  explicit FileRuleRow(Inputs inputs, QWidget* parent = nullptr);
  // Shows new inputs in place; a draft being typed survives.
  void setInputs(Inputs inputs);
  const FileRule& rule() const { return in_.rule; }
  std::string rowID() const { return "user:" + in_.rule.id; }
  bool isEditingRow() const;
  const std::string& draftPath() const { return draftPath_; }

  PillToggle* enableSwitch() const { return switch_; }
  QLabel* operationBadge() const { return opBadge_; }
  QComboBox* operationPicker() const { return opPicker_; }
  ElidedLabel* pathText() const { return slot_.text; }
  QLineEdit* pathField() const { return slot_.field; }
  ShadowMark* shadowMark() const { return slot_.mark; }
  QToolButton* inlineEditButton() const { return inlineEdit_; }
  QToolButton* dialogButton() const { return dialogEdit_; }
  QToolButton* actionButton() const { return action_; }
  QToolButton* deleteButton() const { return delete_; }
  std::optional<std::string> validationMessage() const;

  // The commit of the path field (Return, focus loss and Esc).
  void commitPath();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void openPathField();
  Inputs in_;
  std::string draftPath_;
  bool editingPath_ = false;
  bool wasEditing_ = false;
  bool hovering_ = false;
  RuleRowTextSlot slot_;
  PillToggle* switch_ = nullptr;
  QLabel* opBadge_ = nullptr;
  QComboBox* opPicker_ = nullptr;
  QToolButton* inlineEdit_ = nullptr;
  QToolButton* dialogEdit_ = nullptr;
  QToolButton* action_ = nullptr;
  QToolButton* delete_ = nullptr;
};

}  // namespace vantorell::menu
