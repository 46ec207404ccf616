// The add / edit network rule sheet: id, action, enabled flag and the
// destinations editor over a NetworkRuleForm. It never closes itself and never
// writes the policy: Cancel (and Esc) call onCancel, the primary button hands
// the built rule to onSubmit, and the opener closes it. Return in a field
// submits nothing.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/ViewModels/NetworkRuleForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vantorell::menu {

class KitButton;
class PillToggle;
class RuleGroupField;
class SegmentedTab;
class ThemePalette;

class AppListAddNetworkRuleDialog : public QDialog {
  Q_OBJECT

 public:
  using Submit = std::function<void(const NetworkRule& rule, bool isEdit)>;
  using SubmitGrouped = std::function<void(const NetworkRule& rule, bool isEdit, const GroupChoice& group)>;

  // A present `prefill` edits that rule; none adds one. With a group field
  // and onSubmitGrouped the primary button hands back the group decision too.
  AppListAddNetworkRuleDialog(const NetworkRule* prefill, tokens::Scheme scheme, std::function<void()> onCancel,
                              Submit onSubmit, std::optional<RuleGroupFieldConfig> groupField = {},
                              SubmitGrouped onSubmitGrouped = {}, QWidget* parent = nullptr);

  const NetworkRuleForm& form() const { return form_; }
  KitButton* submitButton() const { return submit_; }
  KitButton* cancelButton() const { return cancel_; }
  QLineEdit* idField() const { return idField_; }
  SegmentedTab* actionControl() const { return action_; }
  KitButton* addDestinationButton() const { return addDestination_; }
  RuleGroupField* groupField() const { return groupField_; }

  // One destination row's controls, in list order.
  struct Row {
    QComboBox* kind;
    QLineEdit* value;
    QLineEdit* port;
    QComboBox* proto;
    QToolButton* remove;
    QLabel* message;
  };
  const std::vector<Row>& rows() const { return rows_; }

  void reject() override;  // Esc and the window's close go to onCancel

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildRows();
  // The destination rows' fields and messages in `theme`.
  void restyleRows(const ThemePalette& theme);
  void refresh();
  // The middle grows with its content up to 520, then scrolls.
  void fitScrollArea();

  NetworkRuleForm form_;
  std::function<void()> onCancel_;
  Submit onSubmit_;
  SubmitGrouped onSubmitGrouped_;
  RuleGroupField* groupField_ = nullptr;
  QLineEdit* idField_ = nullptr;
  SegmentedTab* action_ = nullptr;
  QLabel* actionHelp_ = nullptr;
  PillToggle* enabled_ = nullptr;
  QVBoxLayout* rowsColumn_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<Row> rows_;
  KitButton* addDestination_ = nullptr;
  KitButton* cancel_ = nullptr;
  KitButton* submit_ = nullptr;
};

}  // namespace vantorell::menu
