/*
 * Builds an expandable group of rule rows and scrolls a rule list to the row that needs showing. A
 * group keeps one cell per member, keyed by rule id, so a rebuild reuses cells and the row widgets
 * in them; marks are then pushed from the group down to its header and cells. Each cell paints its
 * own wash, whose running ease can move to a replacement cell. The revealer works apart from this:
 * it compares list states, scrolls on a later event loop turn, and retries while the scroll range
 * is still too short.
 */
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"

namespace vantorell::menu {
namespace {

// The opacity effect exists only while the widget is dimmed. Qt deletes an installed effect when
// null is set, so the effect is looked up afresh on each call instead of being kept in a pointer.
void SetDimmed(QWidget* w, bool dimmed, double opacity) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  if (!dimmed) {
    if (effect) w->setGraphicsEffect(nullptr);
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

}  // namespace

RuleGroupChevron::RuleGroupChevron(bool isExpanded, const QString& label, QWidget* parent)
    : QAbstractButton(parent), expanded_(isExpanded), label_(label) {
  setFixedSize(20, 20);  // a 12-point face grown by 4 on every side
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  refresh();
}

void RuleGroupChevron::setExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  refresh();
  update();
}

void RuleGroupChevron::setLabel(const QString& label) {
  label_ = label;
  refresh();
}

QString RuleGroupChevron::symbolName() const {
  return expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QString RuleGroupChevron::accessibleValue() const { return expanded_ ? tr("Expanded") : tr("Collapsed"); }

// The tooltip and the accessible name give the action a click would take, the description the
// present state: an expanded group labelled "Browsers" reads "Collapse Browsers" and "Expanded".
// Run this after a change of either field.
void RuleGroupChevron::refresh() {
  setToolTip(expanded_ ? tr("Collapse") : tr("Expand"));
  setAccessibleName((expanded_ ? tr("Collapse ") : tr("Expand ")) + label_);
  setAccessibleDescription(accessibleValue());
}

void RuleGroupChevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Centres a 9-point symbol in the 20-point button: (20 - 9) / 2 = 5.5 on each side.
  QRectF face((width() - 9) / 2.0, (height() - 9) / 2.0, 9, 9);
  PaintSymbol(p, symbolName(), face, ToQColor(ThemePalette::of(this).text().textDim));
}

ExpandedRuleGroupMember::ExpandedRuleGroupMember(std::string ruleID, QWidget* row, QWidget* parent)
    : QWidget(parent), ruleID_(std::move(ruleID)), row_(row) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(ExpandedRuleGroup::kMemberIndent, 1, 0, 0);  // 1 for the 0.5 separator
  layout_->setSpacing(0);
  layout_->addWidget(row_);
  wash_ = new RuleRowFade(this);
}

// Getting the same widget back is the normal reuse case and must return early, or the row in use
// would be retired.
void ExpandedRuleGroupMember::setRow(QWidget* row) {
  if (row == row_) return;
  RetireWidget(row_);
  row_ = row;
  layout_->addWidget(row_);
}

void ExpandedRuleGroupMember::setMarks(bool highlighted, bool hit, bool dimmed, double dimOpacity) {
  // Must run before highlighted_ is overwritten, since the comparison with the old value decides
  // whether the wash eases or jumps. wash_ is null once a replacement cell has taken it.
  if (wash_) wash_->setStrength(RuleRowWashOpacity(highlighted, hit), highlighted != highlighted_);
  highlighted_ = highlighted;
  hit_ = hit;
  dimmed_ = dimmed;
  SetDimmed(this, dimmed, dimOpacity);
  update();
}

std::optional<double> ExpandedRuleGroupMember::backgroundOpacity() const {
  const double opacity = RuleRowWashOpacity(highlighted_, hit_);
  if (opacity > 0) return opacity;
  return std::nullopt;
}

void ExpandedRuleGroupMember::paintEvent(QPaintEvent*) {
  QPainter p(this);
  ThemePalette theme = ThemePalette::of(this);
  const int indent = ExpandedRuleGroup::kMemberIndent;
  // The wash spans the whole width, indent included, while the separator and the hit bar start at
  // the indent. Both are painted after it so that they stay on top.
  if (wash_) PaintRuleRowWash(p, rect(), wash_->strength());
  p.fillRect(QRectF(indent, 0, width() - indent, HairlineThickness(this)), ToQColor(theme.text().border));
  if (hit_) p.fillRect(QRect(indent, 0, 3, height()), ToQColor(tokens::kAccentBlue));
}

// The old cell is left with a null wash, which its setMarks and paintEvent allow for. Reparenting
// through follow keeps the fade from being deleted with the old cell. The last call compares the
// two cells' highlights: with equal marks the target is unchanged and a running ease goes on
// undisturbed, otherwise a new ease starts from the strength showing now.
void ExpandedRuleGroupMember::takeFadeFrom(ExpandedRuleGroupMember& old) {
  if (!old.wash_) return;
  delete wash_;
  wash_ = std::exchange(old.wash_, nullptr);
  wash_->follow(this);
  wash_->setStrength(RuleRowWashOpacity(highlighted_, hit_), old.highlighted_ != highlighted_);
}

// Pairs cells by rule id, not by position, so a member that moved within the group keeps its ease.
// Members without a counterpart keep their own wash.
void ExpandedRuleGroup::takeFadesFrom(ExpandedRuleGroup& old) {
  for (ExpandedRuleGroupMember* m : members_) {
    for (ExpandedRuleGroupMember* o : old.members_) {
      if (o->ruleID() == m->ruleID()) m->takeFadeFrom(*o);
    }
  }
}

ExpandedRuleGroup::ExpandedRuleGroup(QWidget* header, double dimOpacity, QWidget* parent)
    : QWidget(parent), header_(header), dimOpacity_(dimOpacity) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addWidget(header_);
}

// Takes the cells out of the layout without deleting them, then adds them back in the order of
// memberIDs below the header, which stays first. For ids A, B becoming B, C, the cell of B is
// reused, C gets a new one and A is retired.
void ExpandedRuleGroup::setMembers(const std::vector<std::string>& memberIDs, const GroupRowHitState& hitState,
                                   const std::optional<std::string>& highlightedRuleId,
                                   const MemberRowFactory& row) {
  std::map<std::string, ExpandedRuleGroupMember*> old;
  for (ExpandedRuleGroupMember* m : members_) {
    layout_->removeWidget(m);
    old.emplace(m->ruleID(), m);
  }
  members_.clear();
  for (size_t i = 0; i < memberIDs.size(); ++i) {
    ExpandedRuleGroupMember* cell = nullptr;
    if (auto it = old.find(memberIDs[i]); it != old.end()) {
      cell = it->second;
      // Whatever is still in the map after the loop is no longer a member and gets retired, so a
      // reused cell has to leave it here.
      old.erase(it);
      cell->setRow(row(i, cell->row()));
    } else {
      cell = new ExpandedRuleGroupMember(memberIDs[i], row(i, nullptr), this);
    }
    layout_->addWidget(cell);
    cell->show();
    members_.push_back(cell);
  }
  for (auto& [id, cell] : old) RetireWidget(cell);
  setMarks(hitState, highlightedRuleId);
}

void ExpandedRuleGroup::setMarks(const GroupRowHitState& hitState, const std::optional<std::string>& highlightedRuleId) {
  headerDimmed_ = hitState.headerDimmed;
  SetDimmed(header_, headerDimmed_, dimOpacity_);
  for (size_t i = 0; i < members_.size(); ++i) {
    // An empty highlightedRuleId equals no rule id, so without a highlight every cell is marked as
    // not highlighted.
    members_[i]->setMarks(highlightedRuleId == members_[i]->ruleID(), hitState.hitMemberIndex == i,
                          hitState.isMemberDimmed(i), dimOpacity_);
  }
}

RuleListRevealer::RuleListRevealer(QScrollArea* area, RowLookup lookup)
    : QObject(area), area_(area), lookup_(std::move(lookup)) {}

void RuleListRevealer::reveal(const std::vector<RuleListRevealRow>& rows, const RuleListRevealState& state) {
  if (shown_ && *shown_ == state) return;
  // The first call compares against the same expansion with nothing in the second field, so groups
  // that are already open do not count as just toggled.
  RuleListRevealState from = shown_.value_or(RuleListRevealState{state.expanded, std::nullopt});
  shown_ = state;
  pending_.reset();  // what was asked before no longer is
  std::optional<RuleListScrollTarget> target = RuleListReveal::target(rows, from, state);
  if (!target) return;
  lastTarget_ = target;
  // The target is captured by value because a later reveal may replace the stored one. With this
  // as context, the call is dropped if the revealer is destroyed first.
  QTimer::singleShot(0, this, [this, t = *target] { scrollTo(t); });
}

// Puts the row's anchor point at the same fraction of the viewport: 0 aligns the tops, 1 the
// bottoms, 0.5 the centres. With anchorY 0.5, a row at 600 of height 40 and a view of 400, the bar
// goes to 600 + 20 - 200 = 420. The row must lie inside the area's content widget for mapTo to
// work.
void RuleListRevealer::scrollTo(const RuleListScrollTarget& target) {
  if (!area_ || !area_->widget()) return;
  QWidget* row = lookup_(target.rowID);
  if (!row) return;
  const int rowTop = row->mapTo(area_->widget(), QPoint(0, 0)).y();
  const double view = area_->viewport()->height();
  // The anchor point of the row goes to the same relative point of the view.
  const double value = rowTop + target.anchorY * row->height() - target.anchorY * view;
  QScrollBar* bar = area_->verticalScrollBar();
  const int wanted = static_cast<int>(std::lround(value));
  bar->setValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
  // Not laid out yet (the row has no height or lies past the content's end,
  // or the list is not on screen): once the list has its size, the range
  // grows and the scroll is made again, however long that takes. A list laid
  // out whose range falls short of the row (a row near its end) is where it
  // can be. A scroll of the user's own ends the wait, so it never fights the
  // user.
  const bool laidOut =
      area_->isVisible() && row->height() > 0 && rowTop + row->height() <= area_->widget()->height();
  // Either the range reaches the wanted value, or the layout is final and the clamped value is the
  // best there is. If 420 is wanted but a laid-out list ends at 300, it rests at 300 and stops
  // waiting.
  if ((wanted <= bar->maximum() && row->height() > 0) || laidOut) {
    pending_.reset();
    return;
  }
  pending_ = target;
  // Connected once and kept; pending_ alone decides whether a range change leads to another
  // scroll.
  if (!rangeWatch_) {
    rangeWatch_ = connect(bar, &QScrollBar::rangeChanged, this, [this] {
      if (!pending_) return;
      const RuleListScrollTarget again = *pending_;
      QTimer::singleShot(0, this, [this, again] {
        // The wait may have ended or moved to another target since this was queued, in which case
        // the stale scroll is dropped.
        if (pending_ && *pending_ == again) scrollTo(again);
      });
    });
    // The wheel, the keys and the scroll bar's own controls all act through
    // an action; setValue above does not.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { pending_.reset(); });
  }
}

}  // namespace vantorell::menu
