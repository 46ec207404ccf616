/*
 * Shows the file rules as a column of cells and turns clicks, keys and drags into calls to the
 * callbacks in in_. setInputs(), select() and setEditingRowID() change the state and then call
 * rebuild(), which refills the header, picks the table, the empty list or the card, and matches
 * the cells to the model's rows. Cells are kept by row ID from one rebuild to the next, and a
 * plain rule's row widget is kept too where it still fits. The list does not change the rules
 * itself: it reports what was asked for, and shows a different set when it gets new inputs.
 */
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"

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
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/FileRuleRow.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleListCell.h"
#include "VantorellMenu/Views/Composites/RuleListDragReorder.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

LocalFileRulesList::LocalFileRulesList(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 6, 4, 6);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  QLabel* title = PlainLabel(tr("File rules"), this);
  title->setFont(FontUI(QFont::DemiBold));
  header->addWidget(title);
  tag_ = new SourceTag(SourceKind::local, this);
  header->addWidget(tag_);
  modified_ = PlainLabel(QString(), this);
  modified_->setFont(FontSmall());
  // Ignored with a stretch of 1 gives this line whatever width is left, so a long text cannot push
  // the buttons out.
  modified_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(modified_, 1);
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
  // Keeps the rows at the top. rebuild() inserts row i at index i, so this stretch stays last.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(content);
  scroll_->viewport()->setAutoFillBackground(false);
  // QScrollArea::setWidget() turns auto-fill on for its widget, so switching it off has to come
  // afterwards.
  content->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);

  emptyList_ = new RuleListPanel(this);
  auto* empty = new QVBoxLayout(emptyList_);
  empty->setSpacing(6);
  empty->addStretch(1);
  emptyIcon_ = new SymbolView(QStringLiteral("doc.text"), QColor(), 24, emptyList_);
  empty->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
  QLabel* none = PlainLabel(tr("No file rules yet"), emptyList_);
  none->setFont(FontUI(QFont::Medium));
  empty->addWidget(none, 0, Qt::AlignHCenter);
  emptyHint_ = PlainLabel(tr("Drag folders from Finder here to protect them."), emptyList_);
  emptyHint_->setFont(FontSmall());
  empty->addWidget(emptyHint_, 0, Qt::AlignHCenter);
  empty->addStretch(1);
  column->addWidget(emptyList_, 1);

  card_ = new LocalPolicyEmptyStateCard(in_.caps.edition, this);
  column->addWidget(card_);
  column->addStretch(0);

  // Looks a cell up by ID when it is needed, since a rebuild may have replaced the widget.
  revealer_ = new RuleListRevealer(scroll_, [this](const std::string& id) { return rowWidget(id); });
  drag_ = new RuleListDragReorder(
      content,
      [this] {
        // In the order of rows_, so that an index means the same row here and in the check below.
        std::vector<QWidget*> cells;
        for (const FileRuleListRow& r : rows_) cells.push_back(rowWidget(r.rowID));
        return cells;
      },
      // The row in inline edit stays put.
      [this](size_t i) { return in_.onMove && i < rows_.size() && editing_ != rows_[i].rowID; },
      [this](const std::set<size_t>& from, long to) {
        if (in_.onMove) in_.onMove(from, to);
      });
  recolour();
  // Needs drag_ and revealer_, so it comes after both are made.
  rebuild();
}

void LocalFileRulesList::setInputs(Inputs inputs) {
  in_ = std::move(inputs);
  // The rule in inline edit went away: the edit ends.
  if (std::optional<std::string> id = FileRuleListModel::userRuleID(editing_)) {
    bool present = false;
    for (const FileRule& r : in_.rules) present = present || r.id == *id;
    if (!present) editing_.reset();
  }
  rebuild();
}

// Passing the row that is being edited keeps its edit open; passing no ID clears the selection and
// ends any edit.
void LocalFileRulesList::select(const std::optional<std::string>& rowID) {
  selected_ = rowID;
  if (selected_ != editing_) editing_.reset();  // selecting another row ends an inline edit
  rebuild();
}

// Ending an edit leaves the selection alone: with "user:7" in edit, passing no ID closes the edit
// and the row stays selected.
void LocalFileRulesList::setEditingRowID(std::optional<std::string> rowID) {
  editing_ = std::move(rowID);
  if (editing_) selected_ = editing_;  // the row being edited is selected
  rebuild();
}

// Null for an ID that has no cell. The members inside an open group are part of the group's cell
// and are not found here.
QWidget* LocalFileRulesList::rowWidget(const std::string& rowID) const {
  auto it = cells_.find(rowID);
  return it == cells_.end() ? nullptr : it->second;
}

QList<QWidget*> LocalFileRulesList::headerButtons() const {
  QList<QWidget*> out;
  for (int i = 0; i < buttons_->count(); ++i) {
    if (QWidget* w = buttons_->itemAt(i)->widget()) out << w;
  }
  return out;
}

void LocalFileRulesList::rebuildHeader() {
  RuleListHeaderActions actions;
  actions.smartOptimize = in_.onSmartOptimize;
  actions.viewJson = in_.onViewJson;
  actions.viewMergedJson = in_.onViewMergedJson;
  actions.addAllowAtTop = in_.onAddRuleAtTop;
  actions.newGroup = in_.onNewGroup;
  actions.addRule = in_.onAddRule;
  FillRuleListHeaderButtons(buttons_, actions, in_.caps.canEditDenyRules, !in_.rules.empty(), this);
  tag_->setVisible(in_.caps.edition != Edition::personal);
  modified_->setVisible(!in_.modifiedAt.empty());
  modified_->setText(Q("\u00B7 modified " + in_.modifiedAt + " \u00B7 by " + in_.modifiedBy));
}

void LocalFileRulesList::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  emptyIcon_->setColor(ToQColor(theme.text().textFaint));
  SetTextColour(emptyHint_, ToQColor(theme.text().textDim));
  SetTextColour(modified_, ToQColor(theme.text().textDim));
}

void LocalFileRulesList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Events can arrive while the constructor is still running. emptyHint_ is the last made of the
  // three widgets recolour() touches, so once it is set the other two are as well.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && emptyHint_) recolour();
}

// Serves three cases: a top-level rule, a member of a user group (member) and a member of a pack
// (member and packMember). Only the first can show as selected or take part in the list's inline
// edit. A pack member cannot be edited and gets neither the delete nor the dialog callback, but it
// keeps the enable switch.
QWidget* LocalFileRulesList::singleRow(const FileRule& rule, QWidget* reuse, bool member, bool packMember) {
  FileRuleRow::Inputs in;
  in.rule = rule;
  const bool canEdit = in_.caps.canEditDenyRules;
  in.canEdit = packMember ? false : canEdit;
  in.isSelected = !member && selected_ == "user:" + rule.id;
  in.allowsInlineEdit = !member || packMember;
  in.shadowNote = RuleShadowText::note(rule.id, in_.shadows, RuleShadowText::Subject::file);
  if (!member) {
    // Functions instead of a copied value, so the row sees the list's current editing_ whenever it
    // asks.
    in.editingRowID = [this] { return editing_; };
    in.setEditingRowID = [this](std::optional<std::string> id) { setEditingRowID(std::move(id)); };
    in.onEdit = in_.onEdit;
  }
  // Copied for the lambdas, because rule is a reference into data that later inputs replace.
  const std::string id = rule.id;
  if (!packMember && in_.onDelete) in.onDelete = [this, id] { in_.onDelete(id); };
  if (in_.onToggleEnabled) in.onToggleEnabled = [this, id](bool on) { in_.onToggleEnabled(id, on); };
  if (!packMember && in_.onEditDialog) in.onEditDialog = [this, id] { in_.onEditDialog(id); };
  const std::string tip =
      RuleShadowText::rowHelp(FileRuleListModel::fileRuleHelpText(rule), in.shadowNote);
  const bool draggable = !member && in_.onMove;
  // The old widget is kept only for the same rule with the same draggable state; otherwise a new
  // row is made. Keeping it saves the keyboard focus and the state the row holds from being lost
  // at each rebuild.
  if (auto* row = qobject_cast<FileRuleRow*>(RuleRowBodyOf(reuse));
      row && row->rule().id == rule.id && reuse->property("draggable").toBool() == draggable) {
    row->setInputs(std::move(in));
    // While the row has a validation message, its tooltip is not overwritten.
    if (!row->validationMessage()) SetPlainToolTip(row, Q(tip));
    return reuse;
  }
  auto* row = new FileRuleRow(std::move(in));
  if (!row->validationMessage()) SetPlainToolTip(row, Q(tip));
  // Needed for new rows only, as a reused one already has the filter. It brings presses on the row
  // itself to eventFilter().
  row->installEventFilter(this);
  return WithRuleGrip(row, draggable);
}

// Gives the body of one cell: a rule's row, a closed group's header, or an open group's header
// with its members below. Only a plain rule makes use of reuse; group bodies are made anew.
QWidget* LocalFileRulesList::buildRow(const FileRuleListRow& r, size_t index, QWidget* reuse) {
  const bool canEdit = in_.caps.canEditDenyRules;
  if (const FileRule* rule = r.row.rule()) return singleRow(*rule, reuse, false, false);
  const VendorGroup<FileRule>& g = *r.row.group();
  const std::string key = g.key;
  // The new set of open keys is worked out at the click and handed to the callback. It is not
  // stored here, so the group opens only when inputs with that set arrive.
  auto toggle = [this, key] {
    if (in_.setExpandedGroupKeys) in_.setExpandedGroupKeys(RuleGroupExpansion::toggled(in_.expandedGroupKeys, key));
  };
  QWidget* header = nullptr;
  if (r.isUserGroup) {
    UserGroupHeader::Inputs h;
    h.summary = UserRuleGroups::summaryFor(key, UserRuleGroups::summaries(in_.rules), g.children);
    h.isExpanded = r.isExpanded;
    h.onToggleExpanded = toggle;
    h.helpText = Q(r.isExpanded ? FileRuleListModel::fileGroupHelpText(g.children) : r.toolTip);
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
    // An open pack leaves the shadow note off its header, since each member row carries its own.
    header = new VendorPackRow(VendorPackRowModel::file(g, r.isExpanded ? std::nullopt : r.shadowNote), canEdit,
                               r.isExpanded, actions);
  }
  const bool draggable = static_cast<bool>(in_.onMove);
  if (!r.isExpanded) return WithRuleGrip(header, draggable);
  auto* group = new ExpandedRuleGroup(WithRuleGrip(header, draggable), ExpandedRuleGroup::kFileProcessDim);
  std::vector<std::string> ids;
  for (const FileRule& c : g.children) ids.push_back(c.id);
  const bool pack = !r.isUserGroup;
  // The lambda captures locals by reference, so setMembers() may call it only before it returns
  // and must not keep it.
  group->setMembers(ids, GroupRowHitState::make(index, in_.hitIndex, ids, in_.hitRuleId), in_.highlightedRuleId,
                    [&](size_t i, QWidget* existing) { return singleRow(g.children[i], existing, true, pack); });
  return group;
}

void LocalFileRulesList::rebuild() {
  rebuildHeader();
  rows_ = FileRuleListModel::rows(in_.rules, in_.expandedGroupKeys, in_.shadows, in_.hitIndex, in_.highlightedRuleId);
  const RuleListBody body = LocalPolicyEmptyState::bodyFor(!in_.rules.empty(), in_.caps);
  scroll_->setVisible(body == RuleListBody::table);
  emptyList_->setVisible(body == RuleListBody::emptyList);
  card_->setVisible(body == RuleListBody::emptyStateCard);
  card_->setEdition(in_.caps.edition);

  // The old cells leave the layout but remain children of the panel. Those still wanted are taken
  // out of old and inserted in the new order; what is left in old at the end is removed.
  std::map<std::string, QWidget*> old = std::move(cells_);
  cells_.clear();
  for (auto& [id, cell] : old) rowsLayout_->removeWidget(cell);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const FileRuleListRow& r = rows_[i];
    const QString kind = r.row.rule() ? QStringLiteral("rule") : (r.isExpanded ? QStringLiteral("open") : QStringLiteral("run"));
    RuleListCell* cell = nullptr;
    if (auto it = old.find(r.rowID); it != old.end()) {
      cell = static_cast<RuleListCell*>(it->second);
      old.erase(it);
    } else {
      cell = new RuleListCell(r.rowID, r.row.isAggregate(), scroll_->widget());
      cell->installEventFilter(this);
      drag_->watch(cell);
    }
    // A body is reused only if the cell held a rule and still does. A group going from "run" to
    // "open" keeps its cell but gets a new body.
    QWidget* reuse = cell->kind() == kind && kind == QStringLiteral("rule") ? cell->body() : nullptr;
    cell->setBody(buildRow(r, i, reuse), kind, r.row.isAggregate());
    // An open group does not take the hit and dimmed marks on its cell, because its members get
    // their hit state through setMembers().
    cell->setMarks(selected_ == r.rowID, r.isHighlighted, r.isHit && !r.isExpanded, r.isDimmed && !r.isExpanded);
    rowsLayout_->insertWidget(static_cast<int>(i), cell);
    // A child added to a parent that is already visible stays hidden until it is shown.
    cell->show();
    cells_[r.rowID] = cell;
  }
  for (auto& [id, cell] : old) {
    cell->hide();
    // Not deleted at once: a rebuild can start from a press on one of these cells, whose event is
    // then still being handled.
    cell->deleteLater();
  }
  std::vector<RuleListRevealRow> reveal;
  for (const FileRuleListRow& r : rows_) reveal.push_back(RevealRowOf(r.row));
  // Comes last, because the revealer finds its widgets through rowWidget() and so needs the new
  // cells_.
  revealer_->reveal(reveal, {in_.expandedGroupKeys, in_.highlightedRuleId});
}

// A press on a cell or row moves the focus to the list, so that keyPressEvent() gets the keys that
// follow. The press is passed on, not consumed, so the widget under it still handles it. Pressing
// the selected row again skips the rebuild.
bool LocalFileRulesList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    if (std::optional<std::string> id = RuleListRowIDOf(watched)) {
      setFocus(Qt::MouseFocusReason);
      if (selected_ != id) select(id);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LocalFileRulesList::keyPressEvent(QKeyEvent* event) {
  // Keys typed into a text field belong to the field.
  if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) return QWidget::keyPressEvent(event);
  const std::optional<std::string> id = FileRuleListModel::userRuleID(selected_);
  switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // Does nothing during an inline edit or when the selection yields no rule ID, yet the key
      // counts as handled either way.
      if (!editing_ && id && in_.onDelete) in_.onDelete(*id);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // selected_ is not cleared when its rule goes away, so the dialog is opened only for an ID
      // still among the rules.
      bool present = false;
      for (const FileRule& r : in_.rules) present = present || (id && r.id == *id);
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

}  // namespace vantorell::menu
