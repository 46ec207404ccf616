// The pieces of an expandable rule group in a list: the disclosure chevron,
// the expanded group (header, then indented member rows with the rule-test
// dimming, hit bar and highlight), and the revealer that scrolls a list to a
// newly highlighted rule or back to the top when its first group toggles.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/RuleGroupExpansion.h"

class QScrollArea;
class QVBoxLayout;

namespace vantorell::menu {

class RuleRowFade;

class RuleGroupChevron : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(QString symbolName READ symbolName)
  Q_PROPERTY(QString accessibleValue READ accessibleValue)

 public:
  RuleGroupChevron(bool isExpanded, const QString& label, QWidget* parent = nullptr);
  void setExpanded(bool expanded);
  void setLabel(const QString& label);
  bool isExpanded() const { return expanded_; }
  QString symbolName() const;
  QString accessibleValue() const;
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  bool expanded_;
  QString label_;
};

// One member cell: its separator above, its background, the hit bar.
class ExpandedRuleGroupMember : public QWidget {
  Q_OBJECT

 public:
  ExpandedRuleGroupMember(std::string ruleID, QWidget* row, QWidget* parent = nullptr);
  const std::string& ruleID() const { return ruleID_; }
  QWidget* row() const { return row_; }
  void setRow(QWidget* row);
  void setMarks(bool highlighted, bool hit, bool dimmed, double dimOpacity);
  bool isHighlighted() const { return highlighted_; }
  bool isHit() const { return hit_; }
  bool isDimmed() const { return dimmed_; }
  // The accent wash behind the row: 0.22 highlighted, 0.18 hit, else none;
  // it eases when the highlight comes or goes.
  std::optional<double> backgroundOpacity() const;
  RuleRowFade* wash() const { return wash_; }
  // Carries on the wash of the cell this one replaces.
  void takeFadeFrom(ExpandedRuleGroupMember& old);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string ruleID_;
  QWidget* row_;
  QVBoxLayout* layout_;
  RuleRowFade* wash_;
  bool highlighted_ = false;
  bool hit_ = false;
  bool dimmed_ = false;
};

class ExpandedRuleGroup : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMemberIndent = 22;
  static constexpr double kFileProcessDim = 0.42;
  static constexpr double kNetworkDim = 0.45;

  ExpandedRuleGroup(QWidget* header, double dimOpacity, QWidget* parent = nullptr);
  QWidget* header() const { return header_; }

  // Builds or reuses the member rows: `row(i, existing)` returns the row
  // widget for member i, given the one shown for that rule id before (or
  // null), so drafts and focus of reused rows survive.
  using MemberRowFactory = std::function<QWidget*(size_t index, QWidget* existing)>;
  void setMembers(const std::vector<std::string>& memberIDs, const GroupRowHitState& hitState,
                  const std::optional<std::string>& highlightedRuleId, const MemberRowFactory& row);
  // Marks the members already built with a new hit and highlight.
  void setMarks(const GroupRowHitState& hitState, const std::optional<std::string>& highlightedRuleId);
  const std::vector<ExpandedRuleGroupMember*>& members() const { return members_; }
  // A list that builds the group anew hands over the eases of the members
  // that `old` showed for the same rules.
  void takeFadesFrom(ExpandedRuleGroup& old);
  bool headerDimmed() const { return headerDimmed_; }

 private:
  QWidget* header_;
  double dimOpacity_;
  QVBoxLayout* layout_;
  std::vector<ExpandedRuleGroupMember*> members_;
  bool headerDimmed_ = false;
};

// Scrolls a list (a QScrollArea whose content holds the top-level row
// widgets) to what RuleListReveal::target picks, on a later turn of the event
// loop so the layout of the current update has settled; a list that has not
// its size yet (just built, just shown) is scrolled again as its range grows,
// until the row is where it should be or the user scrolls the list.
class RuleListRevealer : public QObject {
  Q_OBJECT

 public:
  using RowLookup = std::function<QWidget*(const std::string& rowID)>;
  RuleListRevealer(QScrollArea* area, RowLookup lookup);

  // Acts only the first time and when `state` differs from the last one
  // acted on; a change of rows alone never scrolls.
  void reveal(const std::vector<RuleListRevealRow>& rows, const RuleListRevealState& state);
  // Forgets the last state, as a list built anew does.
  void reset() { shown_.reset(); }
  const std::optional<RuleListScrollTarget>& lastTarget() const { return lastTarget_; }

 private:
  void scrollTo(const RuleListScrollTarget& target);
  QPointer<QScrollArea> area_;
  RowLookup lookup_;
  std::optional<RuleListRevealState> shown_;
  std::optional<RuleListScrollTarget> lastTarget_;
  // A target the scroll bar's range could not reach yet, followed until it
  // is reached, the user scrolls or another target takes its place.
  std::optional<RuleListScrollTarget> pending_;
  QMetaObject::Connection rangeWatch_;
};

}  // namespace vantorell::menu
