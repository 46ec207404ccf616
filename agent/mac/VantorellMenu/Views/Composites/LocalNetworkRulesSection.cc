/*
 * Shows network rules as a list of top-level rows (single rules, user groups and vendor packs)
 * with header buttons, an empty state and an IPv6 notice. New data enters through setInputs, which
 * either repaints marks on the existing rows or calls rebuild. The vectors rows_, rowWidgets_ and
 * rowIDs_ share one index, and rebuild fills them together. Selection, hover and inline edit live
 * in state_, while rule changes and group expansion leave through the callbacks in inputs_ and
 * show up once the owner passes new inputs. The event filter and keyPressEvent turn pointer and
 * keys into changes of state_ or calls to those callbacks.
 */
#include "VantorellMenu/Views/Composites/LocalNetworkRulesSection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Models/RuleGroupExpansion.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/VendorPackRowModel.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleListDragReorder.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"
#include "VantorellMenu/Views/Composites/RuleRowGrip.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"

namespace vantorell::menu {
namespace {

// A string_view need not end in a zero byte, so the length is passed explicitly; fromUtf8 copies
// the bytes.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// One top-level list row: its background, separator, the test-hit wash and
// leading bar, the selection wash and the trailing highlight bar, which
// fades in and out. The bars and washes are never dimmed; only the content is.
class RowFrame : public QWidget {
 public:
  explicit RowFrame(QWidget* parent) : QWidget(parent), highlightBar_(new RuleRowFade(this)) {
    highlightBar_->setObjectName("highlightBarFade");
  }
  bool hit = false, selected = false;
  // Set only while the row is an open group. The section tests it to send the hit and the fading
  // to the members instead of to this frame.
  ExpandedRuleGroup* group = nullptr;
  QWidget* content = nullptr;  // what the row shows beside its grip
  bool isOff = false;          // a soft-off rule or pack
  void setHighlighted(bool on) {
    // The second argument is true only when the state flips, so marking an already highlighted row
    // again is not reported as a change. highlighted_ must be updated after this line, or the
    // comparison would always see equal values.
    highlightBar_->setStrength(on ? 1 : 0, on != highlighted_);
    highlighted_ = on;
  }
  // The list builds its rows anew on every change: the new frame of a row
  // carries on the fades the old one showed.
  void takeFadesFrom(RowFrame& old) {
    // Only when the row was open before and still is do both frames hold a group whose fades can
    // be handed on.
    if (group && old.group) group->takeFadesFrom(*old.group);
    if (!old.highlightBar_) return;
    // The bar made in the constructor gives way to the old frame's bar, which may be halfway
    // through a fade. The exchange leaves the old frame with null, so each bar has one frame using
    // it.
    delete highlightBar_;
    highlightBar_ = std::exchange(old.highlightBar_, nullptr);
    highlightBar_->follow(this);
    // Compares with the old frame's state, not this frame's earlier one. Old highlighted and new
    // not gives strength 0 with a change; both highlighted gives strength 1 with no change.
    highlightBar_->setStrength(highlighted_ ? 1 : 0, highlighted_ != old.highlighted_);
  }

 protected:
  // Layers from the bottom up: row background, hairline, wash, leading hit bar, trailing highlight
  // bar. The theme is read on each paint, so the frame stores no colours that could go stale.
  void paintEvent(QPaintEvent*) override {
    ThemePalette theme = ThemePalette::of(this);
    QPainter p(this);
    p.fillRect(rect(), ToQColor(theme.surface().bgRow));
    p.fillRect(BottomHairline(this), ToQColor(theme.text().border));
    const QColor accent = ToQColor(tokens::kAccentBlue);
    if (selected || hit) {
      QColor wash = accent;
      // Selection wins when a row is both selected and hit: one wash at 0.16 is drawn, not 0.16
      // plus 0.1. The 3 pixel leading bar below still tells such a row from one that is merely
      // selected.
      wash.setAlphaF(selected ? 0.16f : 0.1f);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(wash);
      p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
    if (hit) p.fillRect(QRectF(0, 0, 3, height()), accent);
    // The strength doubles as the bar's alpha, so 0.5 paints it half transparent. A frame whose
    // bar has been handed on draws none.
    if (const double bar = highlightBar_ ? highlightBar_->strength() : 0; bar > 0) {
      p.fillRect(QRectF(width() - 3, 0, 3, height()), ToQColor(theme.semantic().warn, bar));
    }
  }

 private:
  // Null once takeFadesFrom of a newer frame has taken it. setHighlighted does not test for that,
  // so it must not be called on a frame that has been replaced.
  RuleRowFade* highlightBar_;
  bool highlighted_ = false;
};

// The warn colour is baked into the style sheet as text, so a badge does not follow a theme change
// by itself; changeEvent rebuilds the rows for that. HexArgb keeps the alpha, without which the
// 0.12 background would turn solid.
QLabel* V6Badge(bool hasDelete, const ThemePalette& theme, QWidget* parent) {
  QLabel* l = PlainLabel(Q(network_row::kV6Badge), parent);
  l->setObjectName("packV6Badge");
  l->setFont(SystemFont(9, QFont::DemiBold));
  const QColor warn = ToQColor(theme.semantic().warn);
  l->setStyleSheet(QString("QLabel{color:%1;background:%2;border-radius:4px;padding:1px 5px}")
                       .arg(warn.name(QColor::HexArgb), ToQColor(theme.semantic().warn, 0.12).name(QColor::HexArgb)));
  SetPlainToolTip(l, QString::fromStdString(network_row::v6BadgeHelp(hasDelete)));
  return l;
}

// Fades a row's content before the test's hit, and greys a soft-off one; an
// effect already drawing the same look stays.
void DimContent(QWidget* content, bool isOff, bool aboveHit) {
  // With neither look wanted the effect is removed altogether rather than set to full opacity. Qt
  // deletes a widget's old effect when another or null is set, so nothing needs freeing here.
  if (!isOff && !aboveHit) {
    if (content->graphicsEffect()) content->setGraphicsEffect(nullptr);
    return;
  }
  const double opacity = network_list::rowOpacity(isOff, aboveHit);
  // The exact comparison of doubles works because rowOpacity gives the same value for the same two
  // flags. A match avoids replacing the effect on each keystroke in the test bar.
  const auto* now = qobject_cast<const SoftOffEffect*>(content->graphicsEffect());
  if (now && now->opacity() == opacity && now->greyscale() == isOff) return;
  content->setGraphicsEffect(new SoftOffEffect(opacity, isOff, content));
}

// Whether two inputs build the same rows: the test's hit and the highlight
// only mark rows, and the callbacks reach the rows through the section, so
// only which of them are given matters.
bool SameRows(const LocalNetworkRulesSection::Inputs& a, const LocalNetworkRulesSection::Inputs& b) {
  auto given = [](const LocalNetworkRulesSection::Inputs& in) {
    // Rows offer an action such as delete only if its callback was given when they were built, and
    // some row lambdas call it without testing it again. A callback that appears or disappears
    // must therefore force a rebuild. A new callback that affects the rows needs an entry here and
    // a larger array size; with too few entries the rest are silently false.
    return std::array<bool, 14>{static_cast<bool>(in.setExpandedGroupKeys), static_cast<bool>(in.onAddRule),
                                static_cast<bool>(in.onAddRuleAtTop),       static_cast<bool>(in.onEditRule),
                                static_cast<bool>(in.onDelete),             static_cast<bool>(in.onCloneVendor),
                                static_cast<bool>(in.onViewJson),           static_cast<bool>(in.onSmartOptimize),
                                static_cast<bool>(in.onToggleEnabled),      static_cast<bool>(in.onToggleVendorEnabled),
                                static_cast<bool>(in.onEdit),               static_cast<bool>(in.onUserGroupAction),
                                static_cast<bool>(in.onNewGroup),           static_cast<bool>(in.onMove)};
  };
  // The capabilities count as row content too, since they decide whether packs carry a source tag
  // and whether the list or the reason for its absence is shown.
  return a.rules == b.rules && a.caps == b.caps && a.shadows == b.shadows &&
         a.expandedGroupKeys == b.expandedGroupKeys && given(a) == given(b);
}

}  // namespace

LocalNetworkRulesSection::LocalNetworkRulesSection(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName("networkRuleList");
  // The section itself must be able to take focus, by Tab as well as by click, or keyPressEvent
  // would not get the keys that act on the selected row.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 6, 4, 6);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  title_ = PlainLabel(Q(network_list::kTitle), this);
  title_->setFont(FontUI(QFont::DemiBold));
  header->addWidget(title_);
  tag_ = new SourceTag(SourceKind::local, this);
  header->addWidget(tag_);
  subtitle_ = PlainLabel(Q(network_list::kSubtitle), this);
  subtitle_->setFont(FontSmall());
  header->addWidget(subtitle_);
  header->addStretch(1);
  headerButtonsRow_ = new QHBoxLayout;
  headerButtonsRow_->setSpacing(8);
  header->addLayout(headerButtonsRow_);
  column->addLayout(header);

  // Empty state.
  empty_ = new QWidget(this);
  // recolour selects the panel by this object name in its style sheet, so the name and the
  // selector there must change together. The same holds for the IPv6 notice.
  empty_->setObjectName("networkEmptyState");
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setSpacing(6);
  emptyColumn->addStretch(1);
  emptyIcon_ = new SymbolView(QStringLiteral("network.slash"), QColor(), 28, empty_);
  emptyColumn->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
  emptyTitle_ = PlainLabel(Q(network_list::kEmptyTitle), empty_);
  emptyTitle_->setFont(FontUI(QFont::DemiBold));
  emptyColumn->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
  emptyBody_ = PlainLabel(Q(network_list::kEmptyBody), empty_);
  emptyBody_->setFont(FontSmall());
  emptyBody_->setWordWrap(true);
  emptyBody_->setAlignment(Qt::AlignHCenter);
  emptyColumn->addWidget(emptyBody_);
  KitButton* first = DefaultButton(Q(network_list::kEmptyButton), Icons::plus, empty_);
  first->setObjectName("addFirstRule");
  connect(first, &KitButton::clicked, this, [this] {
    if (inputs_.onAddRule) inputs_.onAddRule();
  });
  emptyButton_ = first;
  emptyColumn->addSpacing(6);
  emptyColumn->addWidget(first, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);
  // Takes the same stretch as the scroll area below; rebuild shows exactly one of the two, which
  // then fills the space.
  column->addWidget(empty_, 1);

  // The list.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("networkRuleScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* rowsHost = new QWidget(scroll_);
  rowsHost->setObjectName("networkRuleRows");
  rowsColumn_ = new QVBoxLayout(rowsHost);
  rowsColumn_->setContentsMargins(0, 0, 0, 0);
  rowsColumn_->setSpacing(0);
  // A trailing stretch keeps a short list at the top. rebuild inserts its rows by index from 0, so
  // they stay ahead of this item.
  rowsColumn_->addStretch(1);
  scroll_->setWidget(rowsHost);
  column->addWidget(scroll_, 1);
  // The drag helper works in top-level row indices, so a group or pack counts as one row whatever
  // its size. It asks for the widgets through a function because rebuild replaces them. The bounds
  // check guards rowIDs_[i], and with no edit open the empty optional differs from every ID, so
  // each row may be dragged if onMove is given.
  drag_ = new RuleListDragReorder(
      rowsHost, [this] { return rowWidgets_; },
      // The row in inline edit stays put.
      [this](size_t i) { return inputs_.onMove && i < rowIDs_.size() && state_.editingRowID != rowIDs_[i]; },
      [this](const std::set<size_t>& from, long to) {
        if (inputs_.onMove) inputs_.onMove(from, to);
      });
  // Looks the widget up by ID on each call, since a stored pointer would not outlive the next
  // rebuild. An ID with no row gives null.
  revealer_ = new RuleListRevealer(scroll_, [this](const std::string& rowID) -> QWidget* {
    for (size_t i = 0; i < rowIDs_.size(); ++i) {
      if (rowIDs_[i] == rowID) return rowWidgets_[i];
    }
    return nullptr;
  });

  // IPv6 notice.
  v6Notice_ = new QWidget(this);
  v6Notice_->setObjectName("networkV6Notice");
  auto* noticeRow = new QHBoxLayout(v6Notice_);
  noticeRow->setContentsMargins(10, 10, 10, 10);
  noticeRow->setSpacing(8);
  noticeIcon_ = new SymbolView(Icons::warning, QColor(), 12, v6Notice_);
  noticeRow->addWidget(noticeIcon_, 0, Qt::AlignTop);
  auto* noticeText = new QVBoxLayout;
  noticeText->setSpacing(2);
  v6Count_ = PlainLabel({}, v6Notice_);
  QFont bold = FontSmall();
  bold.setWeight(QFont::DemiBold);
  v6Count_->setFont(bold);
  noticeText->addWidget(v6Count_);
  noticeBody_ = PlainLabel(Q(network_list::kV6NoticeBody), v6Notice_);
  noticeBody_->setFont(FontSmall());
  noticeBody_->setWordWrap(true);
  noticeText->addWidget(noticeBody_);
  noticeRow->addLayout(noticeText, 1);
  column->addWidget(v6Notice_);

  // Colours come first, and rebuild then fills in the rows, texts and visibility from the initial
  // inputs. Both need every widget created above.
  recolour();
  rebuild();
}

void LocalNetworkRulesSection::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  const QColor text = ToQColor(theme.text().text);
  const QColor dim = ToQColor(theme.text().textDim);
  SetTextColour(title_, text);
  SetTextColour(subtitle_, dim);
  // Style sheets keep these panels (and the rows inside the list) out of
  // palette inheritance, so each scheme sets them here.
  empty_->setStyleSheet(QString("#networkEmptyState{background:%1;border:1px solid %2;border-radius:6px}")
                            .arg(ToQColor(theme.surface().bgAlt).name(),
                                 ToQColor(theme.text().border).name(QColor::HexArgb)));
  emptyIcon_->setColor(ToQColor(theme.text().textFaint));
  SetTextColour(emptyTitle_, text);
  SetTextColour(emptyBody_, dim);
  scroll_->setStyleSheet(QString("QScrollArea{background:%1;border:1px solid %2;border-radius:6px}")
                             .arg(ToQColor(theme.surface().bgAlt).name(),
                                  ToQColor(theme.text().border).name(QColor::HexArgb)));
  // The rows' host fills the list with its own palette, which the scroll
  // area's style sheet keeps from inheriting the window's.
  QPalette hostPalette = scroll_->widget()->palette();
  hostPalette.setColor(QPalette::Window, ToQColor(theme.surface().bg));
  scroll_->widget()->setPalette(hostPalette);
  // The selector names this one panel, so its background and rounded corners are not repeated on
  // the icon and labels inside it.
  v6Notice_->setStyleSheet(QString("#networkV6Notice{background:%1;border-radius:6px}")
                               .arg(ToQColor(theme.semantic().warn, 0.1).name(QColor::HexArgb)));
  noticeIcon_->setColor(ToQColor(theme.semantic().warn));
  SetTextColour(v6Count_, text);
  SetTextColour(noticeBody_, dim);
}

void LocalNetworkRulesSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Change events can arrive while the constructor is still running. noticeBody_ is the last
  // widget it creates, so once that is set everything recolour and rebuild touch exists. recolour
  // sets palettes and style sheets on children only, so it does not raise another palette change
  // here.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && noticeBody_) {
    recolour();
    rebuild();
  }
}

// Chooses between the cheap path and the full one. If only the hit or the highlight moved and no
// edit ended, the marks are refreshed in place; otherwise the list is rebuilt. With no rows on
// screen it always rebuilds.
void LocalNetworkRulesSection::setInputs(Inputs inputs) {
  // A keystroke in the test bar or a highlight pulse changes only the marks:
  // the rows stay, and so do their drafts, focus and hover.
  const bool sameRows = SameRows(inputs_, inputs) && !rowWidgets_.empty();
  // Copied before clearEditingIfIneligible, which can end the edit when the new rules or
  // capabilities no longer allow it. The comparison below then sees the difference and rebuilds,
  // even if the rules themselves are equal.
  const std::optional<std::string> editing = state_.editingRowID;
  inputs_ = std::move(inputs);
  state_.clearEditingIfIneligible(inputs_.rules, inputs_.caps.canEditDenyRules);
  if (sameRows && state_.editingRowID == editing) {
    refreshMarks();
  } else {
    rebuild();
  }
}

NetworkRuleRow* LocalNetworkRulesSection::ruleRow(const std::string& ruleId) const {
  // singleRows_ is keyed by the row ID, which for a single rule is "user:" plus the rule ID: rule
  // "r7" is found under "user:r7". A rule shown inside a group or pack is not in this map, so the
  // result for it is null.
  auto it = singleRows_.find("user:" + ruleId);
  return it == singleRows_.end() ? nullptr : it->second;
}

void LocalNetworkRulesSection::selectRow(const std::optional<std::string>& rowID) {
  // Taken before select, which may end an inline edit in another row; comparing afterwards shows
  // whether it did.
  const std::optional<std::string> editing = state_.editingRowID;
  state_.select(rowID);
  // Only an ended edit changes what rows show; otherwise the rows stay and
  // only their marks follow, so a press that selects can go on into a drag.
  if (state_.editingRowID != editing) {
    rebuild();
  } else {
    refreshSelection();
  }
}

void LocalNetworkRulesSection::refreshSelection() {
  for (size_t i = 0; i < rowWidgets_.size(); ++i) {
    auto* frame = static_cast<RowFrame*>(rowWidgets_[i]);
    frame->selected = state_.selectedRowID == rowIDs_[i];
    frame->update();
  }
  // Edit icons can depend on the selection, so the single rows get fresh inputs as well as a
  // repaint of their frames. Each row's current inputs are copied and only the two flags changed,
  // which leaves its callbacks and rule as they were.
  for (auto& [rowID, row] : singleRows_) {
    NetworkRuleRow::Inputs in = row->inputs();
    in.show = state_.showEditIcons(rowID);
    in.isSelected = state_.selectedRowID == rowID;
    row->setInputs(std::move(in));
  }
}

// Always rebuilds, even if the ID is unchanged. The rules are the same, so rebuild reuses the
// single-rule widgets, including the one whose callback may have led here.
void LocalNetworkRulesSection::setEditing(std::optional<std::string> rowID) {
  state_.setEditing(std::move(rowID));
  rebuild();
}

void LocalNetworkRulesSection::toggleExpanded(const std::string& key) {
  // The section does not alter its own set of open groups. It hands the toggled set to the owner,
  // and the group opens or closes when that set comes back through setInputs. Without the callback
  // a click does nothing.
  if (inputs_.setExpandedGroupKeys) inputs_.setExpandedGroupKeys(RuleGroupExpansion::toggled(inputs_.expandedGroupKeys, key));
}

void LocalNetworkRulesSection::rebuildHeader() {
  for (KitButton* b : buttons_) RetireWidget(b);
  buttons_.clear();
  // Filled by position, and all five fields are bools, so a swapped pair would still compile. Keep
  // the order in step with the fields of HeaderCallbacks.
  network_list::HeaderCallbacks given{static_cast<bool>(inputs_.onSmartOptimize), static_cast<bool>(inputs_.onViewJson),
                                      static_cast<bool>(inputs_.onAddRuleAtTop), static_cast<bool>(inputs_.onNewGroup),
                                      static_cast<bool>(inputs_.onAddRule)};
  // headerButtons decides which buttons appear and in what order; the switch only adds the icon
  // and action. A new enum value needs a case here, or its button would have no icon and do
  // nothing.
  for (network_list::HeaderButton b : network_list::headerButtons(inputs_.caps, given, inputs_.rules.empty())) {
    QString icon;
    std::function<void()> action;
    switch (b) {
      case network_list::HeaderButton::smartOptimize: icon = QStringLiteral("wand.and.stars"); action = inputs_.onSmartOptimize; break;
      case network_list::HeaderButton::viewJson: icon = Icons::copy; action = inputs_.onViewJson; break;
      case network_list::HeaderButton::addAtTop: icon = QStringLiteral("arrow.up.to.line"); action = inputs_.onAddRuleAtTop; break;
      case network_list::HeaderButton::newGroup: icon = QStringLiteral("folder.badge.plus"); action = inputs_.onNewGroup; break;
      case network_list::HeaderButton::addRule: icon = Icons::plus; action = inputs_.onAddRule; break;
    }
    KitButton* button = DefaultButton(Q(network_list::headerButtonTitle(b)), icon, this);
    connect(button, &KitButton::clicked, this, [action] {
      if (action) action();
    });
    headerButtonsRow_->addWidget(button);
    buttons_.push_back(button);
  }
}

// Builds the inputs for a rule in any of three places: on its own, in a user group or in a pack.
// At most one of the three flags is set by the callers.
NetworkRuleRow::Inputs LocalNetworkRulesSection::rowInputs(const NetworkRule& rule, bool single, bool inUserGroup,
                                                          bool inPack) {
  NetworkRuleRow::Inputs in;
  in.rule = rule;
  in.caps = inputs_.caps;
  const std::string rowID = "user:" + rule.id;
  // Three cases: a single rule asks state_, a user group member shows its icons only while
  // hovered, and a pack member never does. The "member:" prefix keeps a member's hover ID apart
  // from the "user:" ID of a top-level row.
  in.show = single ? state_.showEditIcons(rowID) : (inUserGroup && state_.hoveredRowID == "member:" + rule.id);
  in.isSelected = single && state_.selectedRowID == rowID;
  if (single) {
    in.editingRowID = [this] { return state_.editingRowID; };
    in.setEditingRowID = [this](std::optional<std::string> id) { setEditing(std::move(id)); };
    in.onEdit = [this](const std::string& ruleId, network_row::Mutation m) {
      if (inputs_.onEdit) inputs_.onEdit(ruleId, std::move(m));
    };
  } else {
    in.editingRowID = [] { return std::optional<std::string>(); };
    in.setEditingRowID = [](std::optional<std::string>) {};
    in.onEdit = [](const std::string&, network_row::Mutation) {};
  }
  const std::string id = rule.id;
  if (inputs_.onToggleEnabled) in.onToggleEnabled = [this, id](bool on) { inputs_.onToggleEnabled(id, on); };
  // The rule is captured by value because the reference points into data that the next rebuild
  // replaces. Pack members get neither edit nor delete, but they do keep the enable switch above.
  if (inputs_.onEditRule && !inPack) in.onEditRule = [this, rule] { inputs_.onEditRule(rule); };
  if (inputs_.onDelete && !inPack) in.onDelete = [this, id] { inputs_.onDelete(id); };
  in.showsSourceTag = !inPack;
  // True for pack members as well; what keeps those from being edited inline is the set of empty
  // editing callbacks above.
  in.allowsInlineEdit = !inUserGroup;
  in.shadowNote = RuleShadowText::note(rule.id, inputs_.shadows, RuleShadowText::Subject::network);
  in.makeShadowMark = [](const QString& note, QWidget* parent) -> QWidget* { return new ShadowMark(note, parent); };
  return in;
}

NetworkRuleRow* LocalNetworkRulesSection::memberRow(const NetworkRule& rule, bool inUserGroup, bool inPack) {
  return new NetworkRuleRow(rowInputs(rule, false, inUserGroup, inPack), this);
}

// Builds the frame for one top-level row, whose index must be its position in rows_ because the
// hit is given as such an index. The frame has no parent yet; rebuild places it and hands over the
// old fades.
QWidget* LocalNetworkRulesSection::buildRow(size_t index, const AggregatedRow<NetworkRule>& row,
                                            const std::map<std::string, UserGroupSummary>& summaries) {
  const std::string rowID = row.rowID();
  // With a hit at index 2, rows 0 and 1 count as above it and fade, row 2 gets the wash and bar,
  // and row 3 onwards stay plain. Without a hit no row is faded or marked.
  const bool aboveHit = inputs_.hitIndex && index < *inputs_.hitIndex;
  auto* frame = new RowFrame(nullptr);
  frame->hit = inputs_.hitIndex == index;
  frame->setHighlighted(network_list::isHighlighted(row, inputs_.highlightedRuleId));
  frame->selected = state_.selectedRowID == rowID;
  // Qt sends HoverEnter and HoverLeave only to widgets with this attribute, and the event filter
  // relies on both.
  frame->setAttribute(Qt::WA_Hover);
  frame->installEventFilter(this);
  rowIDOf_[frame] = rowID;
  auto* line = new QHBoxLayout(frame);
  line->setContentsMargins(8, 6, 8, 6);
  line->setSpacing(8);
  line->addWidget(RuleRowGripOrSpacer(static_cast<bool>(inputs_.onMove), frame));

  // Becomes true only for a disabled single rule. Groups and packs leave it false, since their own
  // widgets show the off state.
  bool isOff = false;
  QWidget* content = nullptr;
  if (const NetworkRule* rule = row.rule()) {
    isOff = !rule->enabled;
    NetworkRuleRow* r = nullptr;
    // rebuild puts the earlier single-rule widgets back into singleRows_ before calling this, so a
    // rule that is still on its own keeps its widget and whatever that widget holds. Only its
    // inputs and parent change.
    if (auto it = singleRows_.find(rowID); it != singleRows_.end()) {
      r = it->second;
      r->setInputs(rowInputs(*rule, true, false, false));
    } else {
      r = new NetworkRuleRow(rowInputs(*rule, true, false, false), frame);
    }
    r->setParent(frame);
    singleRows_[rowID] = r;
    content = r;
    SetPlainToolTip(frame, QString::fromStdString(RuleShadowText::rowHelp(
                               network_list::userRuleHelpText(*rule),
                               RuleShadowText::note(rule->id, inputs_.shadows, RuleShadowText::Subject::network))));
  } else {
    const VendorGroup<NetworkRule>& g = *row.group();
    const bool expanded = inputs_.expandedGroupKeys.count(g.key) > 0;
    // Used only while the group is closed. Once it is open each member carries its own shadow
    // note, and repeating them on the header would say the same thing twice.
    const std::optional<std::string> groupNote = RuleShadowText::groupNote(g.children, inputs_.shadows);
    QWidget* header = nullptr;
    if (g.isUserGroup()) {
      UserGroupHeader::Inputs h;
      h.summary = UserRuleGroups::summary(g.key, g.label, g.children);
      // A summary computed over the whole rule list takes precedence; the one made from this row's
      // children is the fallback for a key missing there.
      if (auto it = summaries.find(g.key); it != summaries.end()) h.summary = it->second;
      h.isExpanded = expanded;
      const std::string key = g.key;
      h.onToggleExpanded = [this, key] { toggleExpanded(key); };
      h.helpText = QString::fromStdString(expanded ? network_list::userGroupHelpText(g.children)
                                                   : RuleShadowText::rowHelp(network_list::userGroupHelpText(g.children),
                                                                             groupNote));
      if (inputs_.onUserGroupAction) {
        h.onAction = [this](const UserGroupAction& a) {
          if (inputs_.onUserGroupAction) inputs_.onUserGroupAction(a);
        };
      }
      if (!expanded && groupNote) h.shadowNote = QString::fromStdString(*groupNote);
      header = new UserGroupHeader(std::move(h), frame);
    } else {
      // A pack with every member off greys itself (the pack row does), and
      // an open pack's members each show their own state: the row only
      // fades them before the hit, so nothing is dimmed twice.
      VendorPackRowActions actions;
      const VendorRunRef run = g.runRef();
      if (inputs_.onCloneVendor) actions.onClone = [this, run] { inputs_.onCloneVendor(run); };
      if (inputs_.onToggleVendorEnabled) actions.onToggleEnabled = [this, run](bool on) { inputs_.onToggleVendorEnabled(run, on); };
      const std::string key = g.key;
      actions.onToggleExpanded = [this, key] { toggleExpanded(key); };
      auto* packLine = new QWidget(frame);
      auto* pl = new QHBoxLayout(packLine);
      pl->setContentsMargins(0, 0, 0, 0);
      pl->setSpacing(8);
      auto* pack = new VendorPackRow(VendorPackRowModel::network(g, expanded ? std::nullopt : groupNote),
                                     inputs_.caps.canEditDenyRules, expanded, actions, packLine);
      pl->addWidget(pack, 1);
      // What the row sets beside the pack greys with it.
      const bool packOff = pack->model().sw.dims();
      if (network_list::groupHasV6(g.children)) {
        QLabel* badge = V6Badge(static_cast<bool>(inputs_.onDelete), ThemePalette::of(this), packLine);
        SetSoftOff(badge, packOff);
        pl->addWidget(badge);
      }
      if (inputs_.caps.edition != Edition::personal) {
        auto* tag = new SourceTag(SourceKind::unknown, packLine);
        SetSoftOff(tag, packOff);
        pl->addWidget(tag);
      }
      header = packLine;
      SetPlainToolTip(frame, QString::fromStdString(expanded ? VendorPackRowModel::hoverText(g)
                                                             : RuleShadowText::rowHelp(VendorPackRowModel::hoverText(g),
                                                                                       groupNote)));
    }
    if (expanded) {
      auto* group = new ExpandedRuleGroup(header, ExpandedRuleGroup::kNetworkDim, frame);
      std::vector<std::string> ids;
      for (const NetworkRule& r : g.children) ids.push_back(r.id);
      const bool user = g.isUserGroup();
      // The builder passed here captures locals by reference, so setMembers has to run it before
      // returning and must not keep it. Its index i addresses g.children, so ids must stay in the
      // same order.
      group->setMembers(ids, GroupRowHitState::make(index, inputs_.hitIndex, ids, inputs_.hitRuleId),
                        inputs_.highlightedRuleId, [&](size_t i, QWidget*) -> QWidget* {
                          const NetworkRule& member = g.children[i];
                          NetworkRuleRow* m = memberRow(member, user, !user);
                          if (!member.enabled) m->setGraphicsEffect(new SoftOffEffect(0.5, true, m));
                          SetPlainToolTip(m, QString::fromStdString(RuleShadowText::rowHelp(
                                                 network_list::userRuleHelpText(member),
                                                 RuleShadowText::note(member.id, inputs_.shadows,
                                                                      RuleShadowText::Subject::network))));
                          if (user) {
                            // Members of a user group show their edit icons under the pointer.
                            m->setAttribute(Qt::WA_Hover);
                            m->installEventFilter(this);
                            memberHoverOf_[m] = "member:" + member.id;
                          }
                          return m;
                        });
      content = group;
      frame->group = group;
      frame->hit = false;  // an expanded group shows its hit through the member
    } else {
      content = header;
    }
  }
  line->addWidget(content, 1);
  frame->content = content;
  frame->isOff = isOff;
  // An open group fades its own header and members before the hit.
  DimContent(content, isOff, aboveHit && !frame->group);
  return frame;
}

void LocalNetworkRulesSection::rebuild() {
  // The header depends on the callbacks, the capabilities and whether there are rules, so it is
  // made anew together with the rows.
  rebuildHeader();
  tag_->setVisible(inputs_.caps.edition != Edition::personal);
  // Without the saved rules there is no list, empty or not: only why.
  const bool unread = inputs_.caps.heldRules != PolicyReadState::read;
  const bool empty = inputs_.rules.empty() || unread;
  empty_->setVisible(empty);
  emptyTitle_->setText(Q(unread ? LocalPolicyEmptyState::title(inputs_.caps) : network_list::kEmptyTitle));
  emptyBody_->setText(Q(unread ? LocalPolicyEmptyState::text(inputs_.caps) : network_list::kEmptyBody));
  emptyButton_->setVisible(network_list::emptyStateHasButton(inputs_.caps, static_cast<bool>(inputs_.onAddRule)));
  scroll_->setVisible(!empty);
  const int v6 = network_list::v6DestinationCount(inputs_.rules);
  v6Notice_->setVisible(v6 > 0);
  v6Count_->setText(QString::fromStdString(network_list::v6NoticeCountLine(v6)));

  // Old frames go; single-rule rows are lifted out first and reused.
  std::map<std::string, NetworkRuleRow*> keep = std::move(singleRows_);
  // A moved-from map has no guaranteed content, hence the explicit clear. Taking the rows out of
  // their frames keeps them from being destroyed with those frames.
  singleRows_.clear();
  for (auto& [id, row] : keep) row->setParent(nullptr);
  std::map<std::string, RowFrame*> oldFrames;
  for (size_t i = 0; i < rowWidgets_.size(); ++i) oldFrames[rowIDs_[i]] = static_cast<RowFrame*>(rowWidgets_[i]);
  // The retired frames are still read below for their fades, and a rebuild can start from a mouse
  // press on one of them. Retiring must therefore not destroy a widget at once.
  for (QWidget* w : rowWidgets_) RetireWidget(w);
  rowWidgets_.clear();
  rowIDs_.clear();
  // Retired frames and members still have the event filter installed. With both maps cleared, a
  // late event from one finds no entry and changes nothing.
  rowIDOf_.clear();
  memberHoverOf_.clear();
  singleRows_ = std::move(keep);
  // Kept as a member because refreshMarks and reveal read the same aggregation later. It stays
  // valid between rebuilds, as setInputs rebuilds whenever the rules differ.
  rows_ = AggregateRules(inputs_.rules);
  const auto& rows = rows_;
  const auto summaries = UserRuleGroups::summaries(inputs_.rules);
  std::set<std::string> used;
  // Each row shown in a visible list would lay the whole list out again: the
  // layout waits until every row is in, and then lays them out once.
  rowsColumn_->setEnabled(false);
  for (size_t i = 0; i < rows.size(); ++i) {
    QWidget* w = buildRow(i, rows[i], summaries);
    // Matched by row ID, not position, so a row that has moved in the list still carries on its
    // fade. A row that is new keeps its own.
    if (auto old = oldFrames.find(rows[i].rowID()); old != oldFrames.end()) {
      static_cast<RowFrame*>(w)->takeFadesFrom(*old->second);
    }
    if (rows[i].rule()) used.insert(rows[i].rowID());
    w->setParent(scroll_->widget());
    rowsColumn_->insertWidget(static_cast<int>(i), w);
    w->show();
    rowWidgets_.push_back(w);
    rowIDs_.push_back(rows[i].rowID());
    // The frames are new on each rebuild, so each one has to be registered with the drag helper
    // again.
    drag_->watch(w);
  }
  rowsColumn_->setEnabled(true);
  rowsColumn_->activate();
  // Whatever was not reused belongs to a rule that was removed or now sits inside a group; without
  // this step such widgets would linger without a parent.
  for (auto it = singleRows_.begin(); it != singleRows_.end();) {
    if (used.count(it->first)) {
      ++it;
      continue;
    }
    RetireWidget(it->second);
    it = singleRows_.erase(it);
  }
  // Comes last because the revealer finds its target through rowIDs_ and rowWidgets_, which are
  // complete only now.
  reveal();
}

// Updates the hit, highlight and fading on the existing widgets. It relies on rows_ matching the
// current rules, so it may be called only when setInputs has found the rows unchanged.
void LocalNetworkRulesSection::refreshMarks() {
  for (size_t i = 0; i < rows_.size() && i < rowWidgets_.size(); ++i) {
    auto* frame = static_cast<RowFrame*>(rowWidgets_[i]);
    frame->setHighlighted(network_list::isHighlighted(rows_[i], inputs_.highlightedRuleId));
    if (frame->group) {
      // An expanded group shows its hit through the member.
      std::vector<std::string> ids;
      for (const NetworkRule& r : rows_[i].group()->children) ids.push_back(r.id);
      frame->group->setMarks(GroupRowHitState::make(i, inputs_.hitIndex, ids, inputs_.hitRuleId),
                             inputs_.highlightedRuleId);
    } else {
      // An empty hitIndex compares unequal to any index, so this also clears the mark when the
      // test has no hit.
      frame->hit = inputs_.hitIndex == i;
    }
    DimContent(frame->content, frame->isOff, !frame->group && inputs_.hitIndex && i < *inputs_.hitIndex);
    frame->update();
  }
  reveal();
}

void LocalNetworkRulesSection::reveal() {
  std::vector<RuleListRevealRow> rows;
  for (const AggregatedRow<NetworkRule>& r : rows_) rows.push_back(RevealRowOf(r));
  revealer_->reveal(rows, {inputs_.expandedGroupKeys, inputs_.highlightedRuleId});
}

// Watches two kinds of widget: members of open user groups, which only track hover, and row
// frames, which also handle presses. Members are looked up first and are not in rowIDOf_.
bool LocalNetworkRulesSection::eventFilter(QObject* watched, QEvent* event) {
  if (auto m = memberHoverOf_.find(static_cast<QWidget*>(watched)); m != memberHoverOf_.end()) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
      // Only the row under the event gets new inputs, so moving the pointer through a long group
      // does not touch the other members.
      const std::string hoverID = m->second;
      auto next = network_list::nextHoveredRowID(state_.hoveredRowID, hoverID, event->type() == QEvent::HoverEnter);
      if (next != state_.hoveredRowID) {
        state_.hoveredRowID = next;
        auto* row = static_cast<NetworkRuleRow*>(m->first);
        NetworkRuleRow::Inputs in = row->inputs();
        in.show = state_.hoveredRowID == hoverID;
        row->setInputs(std::move(in));
      }
    }
    return QWidget::eventFilter(watched, event);
  }
  auto it = rowIDOf_.find(static_cast<QWidget*>(watched));
  if (it != rowIDOf_.end()) {
    // A copy, because selectRow can end an edit and rebuild, which clears rowIDOf_ and leaves the
    // iterator dangling.
    const std::string rowID = it->second;
    if (event->type() == QEvent::MouseButtonPress) {
      // Takes the focus so that Return, Delete and Escape reach this section after a click.
      // Returning false lets the press go on to the frame.
      setFocus(Qt::MouseFocusReason);
      state_.listFocused = true;
      selectRow(rowID);
      return false;
    }
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
      auto next = network_list::nextHoveredRowID(state_.hoveredRowID, rowID, event->type() == QEvent::HoverEnter);
      if (next != state_.hoveredRowID) {
        state_.hoveredRowID = next;
        // Groups and packs have no entry here; for them only hoveredRowID changes.
        if (auto row = singleRows_.find(rowID); row != singleRows_.end()) {
          NetworkRuleRow::Inputs in = row->second->inputs();
          in.show = state_.showEditIcons(rowID);
          row->second->setInputs(std::move(in));
        }
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LocalNetworkRulesSection::keyPressEvent(QKeyEvent* event) {
  // A text field keeps its own keys; these act on the list only.
  if (qobject_cast<QLineEdit*>(focusWidget())) return QWidget::keyPressEvent(event);
  // A key that reaches the list itself means the list holds the focus.
  state_.listFocused = true;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Return and Delete end here even when there is no target or no callback, so the key is not
      // passed on to the parent widget.
      if (auto r = state_.returnTarget(inputs_.rules); r && inputs_.onEditRule) inputs_.onEditRule(*r);
      return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      if (auto id = state_.deleteTarget(inputs_.rules); id && inputs_.onDelete) inputs_.onDelete(*id);
      return;
    case Qt::Key_Escape:
      // Drops any open inline edit. setEditing rebuilds even when no edit was open.
      setEditing(std::nullopt);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace vantorell::menu
