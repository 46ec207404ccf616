// The header row of a vendor pack in the file and process lists, and the two
// small views it shares with the network pack row and the user-group header:
// the common-action badge and the partly-on note. Everything shown comes from
// a VendorPackRowModel; gestures go to the list's callbacks, and a control
// whose callback is absent is not drawn at all.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/ViewModels/VendorPackRowModel.h"

namespace vantorell::menu {

class PillToggle;
class RuleGroupChevron;
class ShadowMark;

class AggregateActionBadge : public QWidget {
  Q_OBJECT

 public:
  explicit AggregateActionBadge(std::optional<RuleActionChoice> choice = std::nullopt, QWidget* parent = nullptr);
  void setChoice(std::optional<RuleActionChoice> choice);
  QString text() const;
  QColor color() const;
  QColor fill() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<RuleActionChoice> choice_;
};

// "2 of 5 on" while a pack or group is partly on; hidden (no space) otherwise.
class GroupPartlyOnNote : public QLabel {
  Q_OBJECT

 public:
  explicit GroupPartlyOnNote(const GroupSwitchState& state = {}, QWidget* parent = nullptr);
  void setState(const GroupSwitchState& state);

 protected:
  void changeEvent(QEvent* event) override;
};

struct VendorPackRowActions {
  std::function<void()> onClone;
  std::function<void(bool)> onToggleEnabled;
  std::function<void()> onToggleExpanded;
};

class VendorPackRow : public QWidget {
  Q_OBJECT

 public:
  VendorPackRow(VendorPackRowModel model, bool canEdit, bool isExpanded, VendorPackRowActions actions,
                QWidget* parent = nullptr);
  // Shows a rebuilt model in place (the row is reused across list rebuilds).
  void setModel(VendorPackRowModel model, bool canEdit, bool isExpanded);
  const VendorPackRowModel& model() const { return model_; }

  RuleGroupChevron* chevron() const { return chevron_; }
  PillToggle* packSwitch() const { return switch_; }
  QAbstractButton* customizeButton() const { return customize_; }
  QLabel* nameLabel() const { return name_; }
  GroupPartlyOnNote* partlyOnNote() const { return note_; }
  ShadowMark* shadowMark() const { return shadow_; }
  AggregateActionBadge* badge() const { return badge_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void recolour();
  VendorPackRowModel model_;
  VendorPackRowActions actions_;
  RuleGroupChevron* chevron_ = nullptr;
  PillToggle* switch_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* count_ = nullptr;
  GroupPartlyOnNote* note_ = nullptr;
  ShadowMark* shadow_ = nullptr;
  AggregateActionBadge* badge_ = nullptr;
  QAbstractButton* customize_ = nullptr;
};

}  // namespace vantorell::menu
