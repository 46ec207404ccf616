// One line of the file or process rule list: switch, the file rule's
// operation, the pattern (path or app), a process rule's argument pattern
// (short, dim and elided: a rule that decides only some runs of a program
// never reads as one that decides every run), shadow mark, edit icons,
// action and delete. Inline edit is a
// list-wide mode named by the list's editing row id; in it the pattern becomes
// a field that commits its trimmed text on Return, on focus loss and on Esc
// (Esc also ends the edit), and the operation and action become pickers. The
// row never changes its rule: every change leaves through a callback and
// comes back as a new rule. Made for FileRule and ProcessRule; FileRuleRow and
// ProcessRuleRow name the two.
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

template <class Rule>
class LocalRuleRow : public QWidget {
 public:
  struct Inputs {
    Rule rule;
    bool canEdit = false;
    bool isSelected = false;
    bool allowsInlineEdit = true;
    std::optional<std::string> shadowNote;
    // The list's single editing row id, read and written through these.
    std::function<std::optional<std::string>()> editingRowID;
    std::function<void(std::optional<std::string>)> setEditingRowID;
    std::function<void()> onDelete;
    std::function<void(const std::string& id, const std::function<void(Rule&)>& change)> onEdit;
    std::function<void(bool)> onToggleEnabled;
    std::function<void()> onEditDialog;
  };

  explicit LocalRuleRow(Inputs inputs, QWidget* parent = nullptr);
  // Shows new inputs in place; a draft being typed survives.
  void setInputs(Inputs inputs);
  const Rule& rule() const { return in_.rule; }
  std::string rowID() const { return "user:" + in_.rule.id; }
  bool isEditingRow() const;

  PillToggle* enableSwitch() const { return switch_; }
  QToolButton* inlineEditButton() const { return inlineEdit_; }
  QToolButton* dialogButton() const { return dialogEdit_; }
  QToolButton* actionButton() const { return action_; }
  QToolButton* deleteButton() const { return delete_; }
  ShadowMark* shadowMark() const { return slot_.mark; }
  std::optional<std::string> validationMessage() const;

 protected:
  // The pattern's text, its field and draft, and the commit of the field
  // (Return, focus loss and Esc), under the kind's own names.
  ElidedLabel* patternText() const { return slot_.text; }
  QLineEdit* patternField() const { return slot_.field; }
  const std::string& draftPattern() const { return draft_; }
  void commitPattern();
  // File rules only.
  QLabel* opBadge_ = nullptr;
  QComboBox* opPicker_ = nullptr;
  // Process rules only: the argument pattern, shown while the app is.
  ElidedLabel* argvText_ = nullptr;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void addOperationColumn(QHBoxLayout* line);
  void addArgvText(QHBoxLayout* line);
  void refreshArgvText(bool fieldShown);
  void refreshOperation(bool editing);
  void makeOperationPicker();
  void refresh();
  void openPatternField();
  Inputs in_;
  std::string draft_;
  bool editingPattern_ = false;
  bool wasEditing_ = false;
  bool hovering_ = false;
  RuleRowTextSlot slot_;
  PillToggle* switch_ = nullptr;
  QToolButton* inlineEdit_ = nullptr;
  QToolButton* dialogEdit_ = nullptr;
  QToolButton* action_ = nullptr;
  QToolButton* delete_ = nullptr;
};

extern template class LocalRuleRow<FileRule>;
extern template class LocalRuleRow<ProcessRule>;

}  // namespace vantorell::menu
