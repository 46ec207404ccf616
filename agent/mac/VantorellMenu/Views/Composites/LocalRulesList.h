// The file or process rule list: a header (title, edition tag, the file
// list's "modified" line and the offered buttons) over the rules in
// evaluation order, runs folded into pack and group rows that expand in place,
// or over an empty view. Row widgets are keyed by row id and reused across
// rebuilds, so an inline draft and its focus survive a change elsewhere. The
// list owns only its selection, the row in inline edit and its focus; every
// intent leaves through a callback. Made for FileRule and ProcessRule;
// LocalFileRulesList and LocalProcessRulesList name the two.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/Models/UserGroupAction.h"
#include "VantorellMenu/ViewModels/RuleListRows.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vantorell::menu {

class LocalPolicyEmptyStateCard;
class RuleListDragReorder;
class RuleListRevealer;
class SymbolView;

template <class Rule>
class LocalRulesList : public QWidget {
 public:
  struct Inputs {
    std::vector<Rule> rules;
    // The file list's "modified" line; none, no line.
    std::string modifiedAt;
    std::string modifiedBy;
    ModeCapabilities caps;
    std::optional<std::string> highlightedRuleId;
    std::optional<size_t> hitIndex;
    std::optional<std::string> hitRuleId;
    std::set<std::string> expandedGroupKeys;
    RuleShadowMap shadows;

    std::function<void(const std::string& id)> onDelete;
    std::function<void(const std::string& id, const std::function<void(Rule&)>& change)> onEdit;
    std::function<void()> onAddRule;
    std::function<void()> onAddRuleAtTop;
    std::function<void(const VendorRunRef&)> onCloneVendor;
    std::function<void()> onViewJson;
    std::function<void()> onViewMergedJson;
    std::function<void()> onSmartOptimize;
    std::function<void(const std::string& id, bool enabled)> onToggleEnabled;
    std::function<void(const VendorRunRef&, bool enabled)> onToggleVendorEnabled;
    std::function<void(const std::string& id)> onEditDialog;
    std::function<void(const UserGroupAction&)> onUserGroupAction;
    std::function<void()> onNewGroup;
    std::function<void(std::set<std::string>)> setExpandedGroupKeys;
    // Drag-to-reorder, in displayed row offsets; absent, the rows stay put.
    std::function<void(const std::set<size_t>& from, long to)> onMove;
  };

  explicit LocalRulesList(Inputs inputs, QWidget* parent = nullptr);
  void setInputs(Inputs inputs);

  const std::optional<std::string>& selectedRowID() const { return selected_; }
  void select(const std::optional<std::string>& rowID);
  const std::optional<std::string>& editingRowID() const { return editing_; }
  void setEditingRowID(std::optional<std::string> rowID);

  // What is on screen, for tests and screenshots.
  const std::vector<RuleListRow<Rule>>& rows() const { return rows_; }
  QWidget* rowWidget(const std::string& rowID) const;
  QList<QWidget*> headerButtons() const;
  LocalPolicyEmptyStateCard* emptyStateCard() const { return card_; }
  QWidget* emptyListView() const { return emptyList_; }
  // The empty view's add button; the process list's only.
  QAbstractButton* emptyListButton() const { return emptyButton_; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A scheme applied after the rows were built recolours them.
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void rebuildHeader();
  // Colours from the scheme in effect; run again when the scheme changes.
  void recolour();
  QWidget* buildRow(const RuleListRow<Rule>& row, size_t index, QWidget* reuse);
  QWidget* singleRow(const Rule& rule, QWidget* reuse, bool member, bool packMember);
  Inputs in_;
  std::vector<RuleListRow<Rule>> rows_;
  std::optional<std::string> selected_;
  std::optional<std::string> editing_;
  QHBoxLayout* buttons_ = nullptr;
  QLabel* modified_ = nullptr;
  QWidget* tag_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* emptyList_ = nullptr;
  SymbolView* emptyIcon_ = nullptr;
  QLabel* emptyHint_ = nullptr;
  QAbstractButton* emptyButton_ = nullptr;
  LocalPolicyEmptyStateCard* card_ = nullptr;
  RuleListRevealer* revealer_ = nullptr;
  RuleListDragReorder* drag_ = nullptr;
  std::map<std::string, QWidget*> cells_;  // row id -> row cell
};

extern template class LocalRulesList<FileRule>;
extern template class LocalRulesList<ProcessRule>;

}  // namespace vantorell::menu
