// The network rule list: the header with the tab's actions, the folded rows
// (single rules, vendor packs, user groups, expanded or not), the empty state
// and the IPv6 notice. A plain view over rules it does not own: every change
// leaves through a callback. Single-rule rows are kept across rebuilds by row
// id, so an inline draft and its focus survive a policy change; a change of
// the test's hit or the highlight alone keeps every row and marks it anew.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/Models/UserGroupAction.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/ViewModels/NetworkRuleListModel.h"
#include "VantorellMenu/ViewModels/NetworkRuleRowModel.h"
#include "VantorellMenu/Views/Composites/NetworkRuleRow.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace vantorell::menu {

class KitButton;
class NetworkRuleRow;
class RuleListDragReorder;
class RuleListRevealer;
class SymbolView;

class LocalNetworkRulesSection : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::vector<NetworkRule> rules;
    ModeCapabilities caps;
    std::optional<std::string> highlightedRuleId;
    std::optional<size_t> hitIndex;
    std::optional<std::string> hitRuleId;
    RuleShadowMap shadows;
    std::set<std::string> expandedGroupKeys;
    std::function<void(std::set<std::string>)> setExpandedGroupKeys;
    std::function<void()> onAddRule;
    std::function<void()> onAddRuleAtTop;
    std::function<void(const NetworkRule&)> onEditRule;
    std::function<void(const std::string& id)> onDelete;
    std::function<void(const VendorRunRef&)> onCloneVendor;
    std::function<void()> onViewJson;
    std::function<void()> onSmartOptimize;
    std::function<void(const std::string& id, bool enabled)> onToggleEnabled;
    std::function<void(const VendorRunRef&, bool enabled)> onToggleVendorEnabled;
    std::function<void(const std::string& id, network_row::Mutation)> onEdit;
    std::function<void(const UserGroupAction&)> onUserGroupAction;
    std::function<void()> onNewGroup;
    // Drag-to-reorder, in displayed row offsets; absent, the rows stay put.
    std::function<void(const std::set<size_t>& from, long to)> onMove;
  };

  explicit LocalNetworkRulesSection(Inputs inputs, QWidget* parent = nullptr);
  void setInputs(Inputs inputs);

  const network_list::ListState& state() const { return state_; }
  // The header buttons shown, in order.
  const std::vector<KitButton*>& headerButtons() const { return buttons_; }
  QWidget* emptyState() const { return empty_; }
  QWidget* v6Notice() const { return v6Notice_; }
  QLabel* v6CountLabel() const { return v6Count_; }
  // The top-level row widgets in order, and the single-rule row of a rule.
  const std::vector<QWidget*>& rowWidgets() const { return rowWidgets_; }
  NetworkRuleRow* ruleRow(const std::string& ruleId) const;
  void selectRow(const std::optional<std::string>& rowID);
  QScrollArea* scrollArea() const { return scroll_; }
  const RuleListRevealer* revealer() const { return revealer_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Colours from the scheme in effect; run again (with a rebuild of the rows)
  // when the scheme changes.
  void recolour();
  void rebuild();
  // The test's hit and the highlight on the rows already built.
  void refreshMarks();
  void reveal();
  void rebuildHeader();
  QWidget* buildRow(size_t index, const AggregatedRow<NetworkRule>& row,
                    const std::map<std::string, UserGroupSummary>& summaries);
  NetworkRuleRow* memberRow(const NetworkRule& rule, bool inUserGroup, bool inPack);
  NetworkRuleRow::Inputs rowInputs(const NetworkRule& rule, bool single, bool inUserGroup, bool inPack);
  void setEditing(std::optional<std::string> rowID);
  void toggleExpanded(const std::string& key);
  void refreshSelection();

  Inputs inputs_;
  network_list::ListState state_;
  QHBoxLayout* headerButtonsRow_ = nullptr;
  QWidget* tag_ = nullptr;
  std::vector<KitButton*> buttons_;
  QWidget* empty_ = nullptr;
  QWidget* emptyButton_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rowsColumn_ = nullptr;
  QWidget* v6Notice_ = nullptr;
  QLabel* v6Count_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  SymbolView* emptyIcon_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyBody_ = nullptr;
  SymbolView* noticeIcon_ = nullptr;
  QLabel* noticeBody_ = nullptr;
  std::vector<AggregatedRow<NetworkRule>> rows_;  // of rowWidgets_, in order
  std::vector<QWidget*> rowWidgets_;
  std::map<std::string, NetworkRuleRow*> singleRows_;
  std::map<QWidget*, std::string> rowIDOf_;
  std::vector<std::string> rowIDs_;  // of rowWidgets_, in order
  std::map<QWidget*, std::string> memberHoverOf_;  // user-group member rows -> hover id
  RuleListDragReorder* drag_ = nullptr;
  RuleListRevealer* revealer_ = nullptr;
};

}  // namespace vantorell::menu
