// The row of one local network rule: switch, id with the IPv6 badge, the
// destination summary (or, in inline edit, four cells: kind, value, ports,
// protocol), source tag, edit icons, action badge (a menu in inline edit) and
// delete. A control whose callback is absent is not shown. The row changes
// nothing itself: every change leaves through a callback. The list keeps the
// widget across rebuilds and hands it new inputs, so drafts and focus survive.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/ViewModels/NetworkRuleRowModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vantorell::menu {

class PillToggle;
class SourceTag;

class NetworkRuleRow : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    NetworkRule rule;
    ModeCapabilities caps;
    bool show = false;  // the edit icons are wanted (hovered or selected)
    bool isSelected = false;
    // The list's row in inline edit, shared by all its rows.
    std::function<std::optional<std::string>()> editingRowID;
    std::function<void(std::optional<std::string>)> setEditingRowID;
    std::function<void(bool)> onToggleEnabled;
    std::function<void()> onEditRule;
    std::function<void()> onDelete;
    std::function<void(const std::string& ruleId, network_row::Mutation)> onEdit;
    bool showsSourceTag = true;
    bool allowsInlineEdit = true;
    std::optional<std::string> shadowNote;
    // Builds the shadowing mark for a note (the list's shared mark); without
    // it the note is only appended to the row's tooltip.
    std::function<QWidget*(const QString& note, QWidget* parent)> makeShadowMark;
  };

  explicit NetworkRuleRow(Inputs inputs, QWidget* parent = nullptr);
  ~NetworkRuleRow() override;

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }
  std::string rowID() const { return "user:" + inputs_.rule.id; }
  bool isEditingRow() const;
  bool inlineEligible() const;
  const NetworkRuleInlineEditor& editor() const { return *editor_; }

  // Controls, for tests (null or hidden when absent).
  PillToggle* enabledSwitch() const { return switch_; }
  QLabel* idLabel() const { return id_; }
  QLabel* v6Badge() const { return v6_; }
  QLabel* summaryLabel() const { return summary_; }
  SourceTag* sourceTag() const { return source_; }
  QToolButton* inlineEditButton() const { return inlineEdit_; }
  QToolButton* dialogEditButton() const { return dialogEdit_; }
  QToolButton* actionBadge() const { return action_; }
  QToolButton* deleteButton() const { return delete_; }
  QWidget* inlineCells() const { return cells_; }
  QComboBox* kindPicker() const { return kind_; }
  QLabel* valueLabel() const { return valueLabel_; }
  QLineEdit* valueField() const { return valueField_; }
  QLabel* portsLabel() const { return portsLabel_; }
  QLineEdit* portsField() const { return portsField_; }
  QComboBox* protoPicker() const { return proto_; }
  // The 3-point bar of an invalid rule.
  bool showsInvalidBar() const { return invalidBar_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Colours from the scheme in effect; run again when the scheme changes.
  void recolour();
  using Field = NetworkRuleInlineEditor::Field;
  void applyInputs(bool ruleChanged);
  void syncInline();
  void edit(network_row::Mutation m);

  Inputs inputs_;
  std::unique_ptr<NetworkRuleInlineEditor> editor_;
  bool wasEditingRow_ = false;
  std::optional<std::string> error_;  // the rule's validation message
  bool invalidBar_ = false;
  bool syncing_ = false;
  PillToggle* switch_;
  QLabel* id_;
  QLabel* v6_;
  QWidget* shadowMark_ = nullptr;
  QWidget* shadowSlot_;
  QLabel* summary_;
  QWidget* cells_;
  QComboBox* kind_;
  QLabel* valueLabel_;
  QLineEdit* valueField_;
  QLabel* portsLabel_;
  QLineEdit* portsField_;
  QComboBox* proto_;
  SourceTag* source_;
  QToolButton* inlineEdit_;
  QToolButton* dialogEdit_;
  QToolButton* action_;
  QToolButton* delete_;
};

}  // namespace vantorell::menu
