/*
 * Shows one rule set as a header above either a scrolled column of row cells or one of two empty
 * views, and passes what the user does to the callbacks in Inputs. setInputs, select and
 * setEditingRowID change the shared state (in_, selected_, editing_) and then call rebuild, which
 * recomputes rows_ and matches the cells in cells_ to it. buildRow and singleRow make the content
 * of each cell, and eventFilter and keyPressEvent turn clicks and keys back into selection changes
 * or callbacks. The constructor has to create the widgets, the revealer and the drag helper before
 * the first rebuild, because rebuild uses them without a null check.
 */
#include "VantorellMenu/Views/Composites/LocalRulesList.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Models/ProcessRuleTexts.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/RuleListTraits.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/FileRuleRow.h"
#include "VantorellMenu/Views/Composites/ProcessRuleRow.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleListCell.h"
#include "VantorellMenu/Views/Composites/RuleListDragReorder.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not end in a null character, so its size is passed along.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What the two lists show differently.
struct ListLook {
  QString title;
  QString emptyIcon;
  QString emptyTitle;
  QString emptyHint;
  std::optional<QString> emptyButton;
  bool modifiedLine = false;
};

// Declared without a body, so a rule type that has no specialisation below fails to compile.
template <class Rule>
struct ListKind;

template <>
struct ListKind<FileRule> {
  using Row = FileRuleRow;
  static ListLook look() {
    return {QObject::tr("File rules"), QStringLiteral("arrow.down.doc"), QObject::tr("No file rules yet"),
            QObject::tr("Drag folders from Finder here to protect them."), std::nullopt, true};
  }
};

template <>
struct ListKind<ProcessRule> {
  using Row = ProcessRuleRow;
  static ListLook look() {
    return {QObject::tr("Process rules"), QStringLiteral("terminal"), Q(ProcessRuleTexts::kEmptyTitle),
            Q(ProcessRuleTexts::kEmptyText), Q(ProcessRuleTexts::kEmptyButton), false};
  }
};

}  // namespace

template <class Rule>
LocalRulesList<Rule>::LocalRulesList(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  const ListLook look = ListKind<Rule>::look();
  // keyPressEvent depends on this: the list itself can hold the keyboard focus, by Tab or by
  // click.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 6, 4, 6);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  QLabel* title = PlainLabel(look.title, this);
  title->setFont(FontUI(QFont::DemiBold));
  header->addWidget(title);
  tag_ = new SourceTag(SourceKind::local, this);
  header->addWidget(tag_);
  // Without this line modified_ stays null, so later uses of it check first.
  if (look.modifiedLine) {
    modified_ = PlainLabel(QString(), this);
    modified_->setFont(FontSmall());
    // With the horizontal policy Ignored, a long text cannot widen the list; the label gets
    // whatever width the header has left.
    modified_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(modified_, 1);
  } else {
    header->addStretch(1);
  }
  buttons_ = new QHBoxLayout;
  buttons_->setSpacing(8);
  header->addLayout(buttons_);
  column->addLayout(header);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new RuleListPanel;
  rowsLayout_ = new QVBoxLayout(content);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  // The stretch stays last and keeps a short list at the top. rebuild inserts cell i at layout
  // index i, which is in front of it.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(content);
  scroll_->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);

  emptyList_ = new RuleListPanel(this);
  auto* empty = new QVBoxLayout(emptyList_);
  empty->setSpacing(6);
  empty->addStretch(1);
  // The colour is left empty here because recolour() sets it at the end of the constructor.
  emptyIcon_ = new SymbolView(look.emptyIcon, QColor(), 24, emptyList_);
  empty->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
  QLabel* none = PlainLabel(look.emptyTitle, emptyList_);
  none->setFont(FontUI(QFont::Medium));
  empty->addWidget(none, 0, Qt::AlignHCenter);
  emptyHint_ = PlainLabel(look.emptyHint, emptyList_);
  emptyHint_->setFont(FontSmall());
  emptyHint_->setWordWrap(true);
  emptyHint_->setAlignment(Qt::AlignHCenter);
  empty->addWidget(emptyHint_);
  if (look.emptyButton) {
    empty->addSpacing(4);
    emptyButton_ = DefaultButton(*look.emptyButton, Icons::plus, emptyList_);
    // The callback is looked up at click time, so one that arrives later through setInputs works
    // without a new connection.
    connect(emptyButton_, &QAbstractButton::clicked, this, [this] {
      if (in_.onAddRule) in_.onAddRule();
    });
    empty->addWidget(emptyButton_, 0, Qt::AlignHCenter);
  }
  empty->addStretch(1);
  column->addWidget(emptyList_, 1);

  card_ = new LocalPolicyEmptyStateCard(in_.caps.edition, this);
  column->addWidget(card_);
  column->addStretch(0);

  // The revealer gets a lookup by row id instead of widget pointers, since a rebuild can replace
  // the cells.
  revealer_ = new RuleListRevealer(scroll_, [this](const std::string& id) { return rowWidget(id); });
  // The cells are handed over in the order of rows_, so a cell's index is also the displayed row
  // offset that onMove expects.
  drag_ = new RuleListDragReorder(
      content,
      [this] {
        std::vector<QWidget*> cells;
        for (const RuleListRow<Rule>& r : rows_) cells.push_back(rowWidget(r.rowID));
        return cells;
      },
      // The row in inline edit stays put.
      [this](size_t i) { return in_.onMove && i < rows_.size() && editing_ != rows_[i].rowID; },
      [this](const std::set<size_t>& from, long to) {
        if (in_.onMove) in_.onMove(from, to);
      });
  // recolour() needs the empty view's icon and hint, and rebuild() needs the card, revealer and
  // drag helper, so these calls come last.
  recolour();
  rebuildHeader();
  rebuild();
}

template <class Rule>
void LocalRulesList<Rule>::setInputs(Inputs inputs) {
  in_ = std::move(inputs);
  // The rule in inline edit went away: the edit ends.
  if (std::optional<std::string> id = UserRuleIDOfRow(editing_)) {
    bool present = false;
    for (const Rule& r : in_.rules) present = present || r.id == *id;
    if (!present) editing_.reset();
  }
  // The header shows only the inputs, so a selection or an inline edit
  // leaves its buttons as they are.
  rebuildHeader();
  rebuild();
}

template <class Rule>
void LocalRulesList<Rule>::select(const std::optional<std::string>& rowID) {
  selected_ = rowID;
  // Two empty optionals compare equal. With "user:a" in edit, selecting "user:a" keeps the edit,
  // while selecting "user:b" or nothing ends it.
  if (selected_ != editing_) editing_.reset();  // selecting another row ends an inline edit
  rebuild();
}

template <class Rule>
void LocalRulesList<Rule>::setEditingRowID(std::optional<std::string> rowID) {
  editing_ = std::move(rowID);
  // Passing nullopt ends the edit but leaves the selection where it was.
  if (editing_) selected_ = editing_;  // the row being edited is selected
  rebuild();
}

// Gives null for an id without a cell of its own. Members of an expanded group are such a case, as
// they live inside their group's cell.
template <class Rule>
QWidget* LocalRulesList<Rule>::rowWidget(const std::string& rowID) const {
  auto it = cells_.find(rowID);
  return it == cells_.end() ? nullptr : it->second;
}

template <class Rule>
QList<QWidget*> LocalRulesList<Rule>::headerButtons() const {
  QList<QWidget*> out;
  for (int i = 0; i < buttons_->count(); ++i) {
    // Layout items that are spacers or nested layouts have no widget and are skipped.
    if (QWidget* w = buttons_->itemAt(i)->widget()) out << w;
  }
  return out;
}

template <class Rule>
void LocalRulesList<Rule>::rebuildHeader() {
  RuleListHeaderActions actions;
  actions.smartOptimize = in_.onSmartOptimize;
  actions.viewJson = in_.onViewJson;
  actions.viewMergedJson = in_.onViewMergedJson;
  actions.addAllowAtTop = in_.onAddRuleAtTop;
  actions.newGroup = in_.onNewGroup;
  actions.addRule = in_.onAddRule;
  FillRuleListHeaderButtons(buttons_, actions, in_.caps.canEditDenyRules, !in_.rules.empty(), this);
  tag_->setVisible(in_.caps.edition != Edition::personal);
  if (modified_) {
    modified_->setVisible(!in_.modifiedAt.empty());
    modified_->setText(Q("\u00B7 modified " + in_.modifiedAt + " \u00B7 by " + in_.modifiedBy));
  }
  // The button exists in the process list only, and needs both a callback to run and the right to
  // edit.
  if (emptyButton_) emptyButton_->setVisible(static_cast<bool>(in_.onAddRule) && in_.caps.canEditDenyRules);
}

template <class Rule>
void LocalRulesList<Rule>::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  emptyIcon_->setColor(ToQColor(theme.text().textFaint));
  SetTextColour(emptyHint_, ToQColor(theme.text().textDim));
  if (modified_) SetTextColour(modified_, ToQColor(theme.text().textDim));
}

template <class Rule>
void LocalRulesList<Rule>::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt can deliver change events while the constructor is still running. The hint is created after
  // the icon, so once it exists recolour() can use both.
  if (!emptyHint_) return;
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
  // Pack and group rows take their colours when they are built.
  if (event->type() == QEvent::PaletteChange) {
    rebuildHeader();
    rebuild();
  }
}

// Serves three cases: a plain row (member and packMember false), a member of a user group (member
// true) and a member of a vendor pack (both true). With a fitting reuse it updates that holder and
// returns it; otherwise it returns a new one.
template <class Rule>
QWidget* LocalRulesList<Rule>::singleRow(const Rule& rule, QWidget* reuse, bool member, bool packMember) {
  typename ListKind<Rule>::Row::Inputs in;
  in.rule = rule;
  const bool canEdit = in_.caps.canEditDenyRules;
  in.canEdit = packMember ? false : canEdit;
  // Top-level row ids are the rule id behind "user:", so rule "a" is selected as "user:a". Members
  // are never marked as selected.
  in.isSelected = !member && selected_ == "user:" + rule.id;
  // False for members of a user group alone. Pack members get true, but with canEdit false and
  // without the edit callbacks set below.
  in.allowsInlineEdit = !member || packMember;
  in.shadowNote = RuleShadowText::note(rule.id, in_.shadows, RuleListTraits<Rule>::kShadowSubject);
  if (!member) {
    // The row asks for the current value through this list instead of holding a copy, which the
    // next edit would make stale.
    in.editingRowID = [this] { return editing_; };
    in.setEditingRowID = [this](std::optional<std::string> id) { setEditingRowID(std::move(id)); };
    in.onEdit = in_.onEdit;
  }
  // The callbacks outlive the rule reference, which points into rows_ and dies when rebuild
  // replaces it, so they capture a copy of the id.
  const std::string id = rule.id;
  if (!packMember && in_.onDelete) in.onDelete = [this, id] { in_.onDelete(id); };
  // Unlike delete and the edit dialog, switching a rule on or off is also offered for pack
  // members.
  if (in_.onToggleEnabled) in.onToggleEnabled = [this, id](bool on) { in_.onToggleEnabled(id, on); };
  if (!packMember && in_.onEditDialog) in.onEditDialog = [this, id] { in_.onEditDialog(id); };
  const std::string tip =
      RuleShadowText::rowHelp(RuleListTraits<Rule>::ruleHelp(rule), in.shadowNote);
  const bool draggable = !member && in_.onMove;
  // Reuse needs the same row type, the same rule and the same draggable state. The grip is decided
  // when the holder is built, so a change there calls for a new one.
  if (auto* row = qobject_cast<typename ListKind<Rule>::Row*>(RuleRowBodyOf(reuse));
      row && row->rule().id == rule.id && reuse->property("draggable").toBool() == draggable) {
    row->setInputs(std::move(in));
    // Read after setInputs, so that the message belongs to the new inputs.
    SetPlainToolTip(reuse, row->validationMessage() ? QString() : Q(tip));
    return reuse;
  }
  auto* row = new typename ListKind<Rule>::Row(std::move(in));
  row->installEventFilter(this);
  // The help lives on the holder: the row's own tooltip is its validation
  // message, which the row sets (and clears) itself on every refresh.
  QWidget* holder = WithRuleGrip(row, draggable);
  SetPlainToolTip(holder, row->validationMessage() ? QString() : Q(tip));
  return holder;
}

// Only a plain rule row can take over the old body; packs and groups are built afresh each time.
template <class Rule>
QWidget* LocalRulesList<Rule>::buildRow(const RuleListRow<Rule>& r, size_t index, QWidget* reuse) {
  const bool canEdit = in_.caps.canEditDenyRules;
  if (const Rule* rule = r.row.rule()) return singleRow(*rule, reuse, false, false);
  const VendorGroup<Rule>& g = *r.row.group();
  const std::string key = g.key;
  // The new key set is worked out from in_ at click time and handed to the host. The list does not
  // change its own copy, so the row opens or closes once the host calls setInputs.
  auto toggle = [this, key] {
    if (in_.setExpandedGroupKeys) in_.setExpandedGroupKeys(RuleGroupExpansion::toggled(in_.expandedGroupKeys, key));
  };
  QWidget* header = nullptr;
  if (r.isUserGroup) {
    UserGroupHeader::Inputs h;
    h.summary = UserRuleGroups::summaryFor(key, UserRuleGroups::summaries(in_.rules), g.children);
    h.isExpanded = r.isExpanded;
    h.onToggleExpanded = toggle;
    h.helpText = Q(r.isExpanded ? RuleListTraits<Rule>::groupHelp(g.children) : r.toolTip);
    if (canEdit) h.onAction = in_.onUserGroupAction;
    if (r.shadowNote) h.shadowNote = Q(*r.shadowNote);
    auto* uh = new UserGroupHeader(std::move(h));
    uh->setContentsMargins(10, 7, 10, 7);
    header = uh;
  } else {
    VendorPackRowActions actions;
    const VendorRunRef run = g.runRef();
    if (in_.onCloneVendor) actions.onClone = [this, run] { in_.onCloneVendor(run); };
    if (in_.onToggleVendorEnabled) actions.onToggleEnabled = [this, run](bool on) { in_.onToggleVendorEnabled(run, on); };
    actions.onToggleExpanded = toggle;
    // An open pack leaves its note out of the header, since singleRow gives each member its own.
    header = new VendorPackRow(RuleListTraits<Rule>::pack(g, r.isExpanded ? std::nullopt : r.shadowNote), canEdit,
                               r.isExpanded, actions);
  }
  const bool draggable = static_cast<bool>(in_.onMove);
  if (!r.isExpanded) return WithRuleGrip(header, draggable);
  auto* group = new ExpandedRuleGroup(WithRuleGrip(header, draggable), ExpandedRuleGroup::kFileProcessDim);
  std::vector<std::string> ids;
  for (const Rule& c : g.children) ids.push_back(c.id);
  const bool pack = !r.isUserGroup;
  // The member builder captures locals by reference, so it is valid only during this call.
  group->setMembers(ids, GroupRowHitState::make(index, in_.hitIndex, ids, in_.hitRuleId), in_.highlightedRuleId,
                    [&](size_t i, QWidget* existing) { return singleRow(g.children[i], existing, true, pack); });
  return group;
}

// Recomputes the rows, then keeps, creates or retires cells by row id. Cells move from cells_ to
// old, and back to cells_ as their rows are met; what is left in old at the end has no row any
// more.
template <class Rule>
void LocalRulesList<Rule>::rebuild() {
  rows_ = RuleListRows(in_.rules, in_.expandedGroupKeys, in_.shadows, in_.hitIndex, in_.highlightedRuleId);
  const RuleListBody body = LocalPolicyEmptyState::bodyFor(!in_.rules.empty(), in_.caps);
  scroll_->setVisible(body == RuleListBody::table);
  emptyList_->setVisible(body == RuleListBody::emptyList);
  card_->setVisible(body == RuleListBody::emptyStateCard);
  card_->show(in_.caps);

  std::map<std::string, QWidget*> old = std::move(cells_);
  cells_.clear();
  std::set<std::string> shown;
  for (const RuleListRow<Rule>& r : rows_) shown.insert(r.rowID);
  // Cells without a row leave the layout first, so that the others close up. Going from a, b, c to
  // a, c, cell c then already sits at index 1 and is not moved; with b still in place it would be
  // at 2 and be taken out and put back.
  for (auto& [id, cell] : old) {
    if (!shown.contains(id)) rowsLayout_->removeWidget(cell);
  }
  // Each cell shown in a visible list would lay the whole list out again
  // (a quadratic rebuild for a large import): the layout waits until every
  // cell is in, and then lays them out once.
  rowsLayout_->setEnabled(false);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const RuleListRow<Rule>& r = rows_[i];
    const QString kind = r.row.rule() ? QStringLiteral("rule") : (r.isExpanded ? QStringLiteral("open") : QStringLiteral("run"));
    RuleListCell* cell = nullptr;
    if (auto it = old.find(r.rowID); it != old.end()) {
      // The cast holds because cells_ is filled only at the end of this loop, with RuleListCell
      // objects.
      cell = static_cast<RuleListCell*>(it->second);
      old.erase(it);
    } else {
      cell = new RuleListCell(r.rowID, r.row.isAggregate(), scroll_->widget());
      // Set up once per cell, as the cell stays in use over later rebuilds.
      cell->installEventFilter(this);
      drag_->watch(cell);
    }
    // The old body is offered only when the cell held a plain rule and still does.
    QWidget* reuse = cell->kind() == kind && kind == QStringLiteral("rule") ? cell->body() : nullptr;
    cell->setBody(buildRow(r, i, reuse), kind, r.row.isAggregate());
    // An open group drops its own hit and dim marks, because its members get theirs through
    // GroupRowHitState.
    cell->setMarks(selected_ == r.rowID, r.isHighlighted, r.isHit && !r.isExpanded, r.isDimmed && !r.isExpanded);
    // A cell already in its place stays put: taking every cell out and back
    // in would lay the whole list out again.
    if (rowsLayout_->indexOf(cell) != static_cast<int>(i)) {
      rowsLayout_->removeWidget(cell);
      rowsLayout_->insertWidget(static_cast<int>(i), cell);
    }
    // A child created under a parent that is already visible stays hidden until it is shown.
    cell->show();
    cells_[r.rowID] = cell;
  }
  rowsLayout_->setEnabled(true);
  // Lays the cells out now instead of at the next event, so their positions are current when
  // reveal runs below.
  rowsLayout_->activate();
  // A rebuild can run inside an event of a cell that is going away, for example when the host
  // answers a click with setInputs, so the cells are not deleted directly here.
  for (auto& [id, cell] : old) RetireWidget(cell);
  std::vector<RuleListRevealRow> reveal;
  for (const RuleListRow<Rule>& r : rows_) reveal.push_back(RevealRowOf(r.row));
  revealer_->reveal(reveal, {in_.expandedGroupKeys, in_.highlightedRuleId});
}

// Watches presses on cells and row widgets to move focus and selection. The press is not
// swallowed, so the control under the pointer still gets it.
template <class Rule>
bool LocalRulesList<Rule>::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    if (std::optional<std::string> id = RuleListRowIDOf(watched)) {
      setFocus(Qt::MouseFocusReason);
      // Pressing the row that is already selected does not rebuild.
      if (selected_ != id) select(id);
    }
  }
  return QWidget::eventFilter(watched, event);
}

template <class Rule>
void LocalRulesList<Rule>::keyPressEvent(QKeyEvent* event) {
  // Keys typed into a text field belong to the field.
  if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) return QWidget::keyPressEvent(event);
  const std::optional<std::string> id = UserRuleIDOfRow(selected_);
  switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // During an inline edit the key does nothing, but it is still consumed and does not reach
      // the parent.
      if (!editing_ && id && in_.onDelete) in_.onDelete(*id);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // setInputs keeps selected_ even when its rule is gone, so the rule is looked up before the
      // dialog opens. A true result also means that id holds a value.
      bool present = false;
      for (const Rule& r : in_.rules) present = present || (id && r.id == *id);
      if (!editing_ && present && in_.onEditDialog) in_.onEditDialog(*id);
      return;
    }
    case Qt::Key_Escape:
      setEditingRowID(std::nullopt);
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

// The member functions are defined in this file, so each rule type needs an instantiation here,
// matching the extern declarations in the header, as well as a ListKind specialisation.
template class LocalRulesList<FileRule>;
template class LocalRulesList<ProcessRule>;

}  // namespace vantorell::menu
