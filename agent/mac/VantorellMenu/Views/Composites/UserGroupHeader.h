// The header row of one user rule group in a rule list: chevron, the group
// switch, member count, name, "e of m on" while partly on, the shadowing
// mark, the common action badge and the actions menu. It changes nothing:
// every decision leaves as one UserGroupAction through onAction, and the
// list rebuilds the header (or calls setInputs) with the new summary. Without
// onAction the row is read-only: no switch, no menu.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/UserGroupAction.h"
#include "VantorellMenu/Models/UserGroupHeaderLook.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"

class QLabel;
class QMenu;
class QToolButton;
class QHBoxLayout;

namespace vantorell::menu {

class PillToggle;
class SymbolView;

class UserGroupHeader : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    UserGroupSummary summary;
    bool isExpanded = false;
    std::function<void()> onToggleExpanded;
    QString helpText;  // tooltip of the whole row, composed by the list
    std::function<void(const UserGroupAction&)> onAction;  // empty: read-only
    std::optional<QString> shadowNote;
  };

  explicit UserGroupHeader(Inputs inputs, QWidget* parent = nullptr);
  void setInputs(Inputs inputs);

  const UserGroupHeaderLook& look() const { return look_; }
  QToolButton* chevron() const { return chevron_; }
  PillToggle* groupSwitch() const { return switch_; }  // null when read-only
  QToolButton* menuButton() const { return menuButton_; }  // null when read-only
  QMenu* menu() const { return menu_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* partlyOnNote() const { return partly_; }
  QWidget* shadowMark() const { return shadow_; }  // null without a note
  AggregateActionBadge* badge() const { return badge_; }
  QLabel* countLabel() const { return count_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  // Colours from the scheme in effect; run again when the scheme changes.
  void recolour();

  Inputs inputs_;
  UserGroupHeaderLook look_;
  QHBoxLayout* row_ = nullptr;
  QToolButton* chevron_ = nullptr;
  PillToggle* switch_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* partly_ = nullptr;
  QWidget* shadow_ = nullptr;
  AggregateActionBadge* badge_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* chip_ = nullptr;
  SymbolView* chipIcon_ = nullptr;
};

}  // namespace vantorell::menu
