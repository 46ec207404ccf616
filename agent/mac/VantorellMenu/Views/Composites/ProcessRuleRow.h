// One line of the process rule list: switch, app path or glob, shadow mark,
// edit icons, action and delete; the file row's twin without an operation
// column. Inline edit is a list-wide mode named by the list's editing row id;
// in it the app becomes a field that commits its trimmed text on Return, on
// focus loss and on Esc (Esc also ends the edit), and the action becomes a
// picker. The argument pattern is not shown. The row never changes its rule:
// every change leaves through a callback and comes back as a new rule.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Composites/RuleRowTextSlot.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vantorell::menu {

class PillToggle;
class ShadowMark;

class ProcessRuleRow : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    ProcessRule rule;
    bool canEdit = false;
    bool isSelected = false;
    bool allowsInlineEdit = true;
    std::optional<std::string> shadowNote;
    // The list's single editing row id, read and written through these.
    std::function<std::optional<std::string>()> editingRowID;
    std::function<void(std::optional<std::string>)> setEditingRowID;
    std::function<void()> onDelete;
    std::function<void(const std::string& id, const std::function<void(ProcessRule&)>& change)> onEdit;
    std::function<void(bool)> onToggleEnabled;
    std::function<void()> onEditDialog;
  };

  explicit ProcessRuleRow(Inputs inputs, QWidget* parent = nullptr);
  // Shows new inputs in place; a draft being typed survives.
  void setInputs(Inputs inputs);
  const ProcessRule& rule() const { return in_.rule; }
  std::string rowID() const { return "user:" + in_.rule.id; }
  bool isEditingRow() const;
  const std::string& draftApp() const { return draftApp_; }

  PillToggle* enableSwitch() const { return switch_; }
  ElidedLabel* appText() const { return slot_.text; }
  QLineEdit* appField() const { return slot_.field; }
  ShadowMark* shadowMark() const { return slot_.mark; }
  QToolButton* inlineEditButton() const { return inlineEdit_; }
  QToolButton* dialogButton() const { return dialogEdit_; }
  QToolButton* actionButton() const { return action_; }
  QToolButton* deleteButton() const { return delete_; }
  std::optional<std::string> validationMessage() const;

  // The commit of the app field (Return, focus loss and Esc).
  void commitApp();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void openAppField();
  Inputs in_;
  std::string draftApp_;
  bool editingApp_ = false;
  bool wasEditing_ = false;
  bool hovering_ = false;
  RuleRowTextSlot slot_;
  PillToggle* switch_ = nullptr;
  QToolButton* inlineEdit_ = nullptr;
  QToolButton* dialogEdit_ = nullptr;
  QToolButton* action_ = nullptr;
  QToolButton* delete_ = nullptr;
};

}  // namespace vantorell::menu
