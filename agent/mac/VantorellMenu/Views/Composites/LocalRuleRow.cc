#include "VantorellMenu/Views/Composites/LocalRuleRow.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolButton>

#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/ProcessRuleTexts.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/UnicodeText.h"
#include "VantorellMenu/ViewModels/RuleListTraits.h"
#include "VantorellMenu/Views/Atoms/MenuOnClick.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Atoms/SymbolButton.h"
#include "VantorellMenu/Views/Composites/RuleRowTextSlot.h"

namespace vantorell::menu {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QColor ActionColour(const QWidget* w, RuleActionChoice c) {
  ThemePalette t = ThemePalette::of(w);
  switch (RuleActionChoices::semanticKind(c)) {
    case RuleActionChoices::SemanticKind::positive: return ToQColor(t.semantic().ok);
    case RuleActionChoices::SemanticKind::caution: return ToQColor(t.semantic().warn);
    case RuleActionChoices::SemanticKind::negative: break;
  }
  return ToQColor(t.semantic().bad);
}

QString EmptyPatternText(const FileRule&) { return QObject::tr("(empty path \u2014 click to edit)"); }
QString EmptyPatternText(const ProcessRule&) { return Q(ProcessRuleTexts::kEmptyApp); }

}  // namespace

template <class Rule>
LocalRuleRow<Rule>::LocalRuleRow(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  draft_ = RuleListTraits<Rule>::pattern(in_.rule);
  setAttribute(Qt::WA_Hover);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(10, 7, 10, 7);
  line->setSpacing(8);

  switch_ = new PillToggle(in_.rule.enabled, this);
  connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
    {
      QSignalBlocker quiet(switch_);
      switch_->setChecked(in_.rule.enabled);  // shows the rule, not the gesture
    }
    if (in_.onToggleEnabled) in_.onToggleEnabled(on);
  });
  line->addWidget(switch_);

  addOperationColumn(line);
  slot_ = RuleRowTextSlot::add(line, this, this, QStringLiteral("/path/or/glob"));
  connect(slot_.field, &QLineEdit::textEdited, this, [this](const QString& t) { draft_ = t.toStdString(); });
  addArgvText(line);

  inlineEdit_ = new SymbolButton(QStringLiteral("pencil"), tr("Edit inline"), this);
  connect(inlineEdit_, &QToolButton::clicked, this, [this] {
    if (in_.setEditingRowID) in_.setEditingRowID(rowID());
  });
  line->addWidget(inlineEdit_);
  dialogEdit_ = new SymbolButton(QStringLiteral("square.and.pencil"), tr("Edit rule\u2026"), this);
  connect(dialogEdit_, &QToolButton::clicked, this, [this] {
    if (in_.onEditDialog) in_.onEditDialog();
  });
  line->addWidget(dialogEdit_);

  action_ = new QToolButton(this);
  action_->setAutoRaise(true);
  action_->setFont(FontMonoBody());
  action_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(action_);
  for (RuleActionChoice c : RuleActionChoices::allCases) {
    menu->addAction(Q(RuleActionChoices::displayLabel(c)), this, [this, c] {
      if (!in_.onEdit) return;
      auto [act, noEvent] = RuleActionChoices::resolved(c);
      in_.onEdit(in_.rule.id, [act, noEvent](Rule& r) {
        r.action = act;
        r.noEvent = noEvent;
      });
    });
  }
  OpenMenuOnClick(action_, menu);
  action_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  line->addWidget(action_);

  delete_ = new SymbolButton(QStringLiteral("trash"), tr("Delete rule"), this);
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (in_.onDelete) in_.onDelete();
  });
  line->addWidget(delete_);
  refresh();
}

template <class Rule>
void LocalRuleRow<Rule>::addOperationColumn([[maybe_unused]] QHBoxLayout* line) {
  if constexpr (std::is_same_v<Rule, FileRule>) {
    opBadge_ = PlainLabel(QString(), this);
    opBadge_->setFont(FontSmall());
    opBadge_->setContentsMargins(5, 2, 5, 2);
    line->addWidget(opBadge_);
    // The picker comes with the row's first inline edit (makeOperationPicker):
    // a long list would otherwise build one per rule.
  }
}

template <class Rule>
void LocalRuleRow<Rule>::addArgvText([[maybe_unused]] QHBoxLayout* line) {
  if constexpr (std::is_same_v<Rule, ProcessRule>) {
    argvText_ = new ElidedLabel(QString(), Qt::ElideRight, this);
    argvText_->setObjectName(QStringLiteral("argvText"));
    argvText_->setFont(FontSmall());
    argvText_->setMinimumWidth(30);
    argvText_->setMaximumWidth(180);
    line->insertWidget(line->indexOf(slot_.text) + 1, argvText_);
  }
}

template <class Rule>
void LocalRuleRow<Rule>::refreshArgvText([[maybe_unused]] bool fieldShown) {
  if constexpr (std::is_same_v<Rule, ProcessRule>) {
    const std::optional<std::string>& argv = in_.rule.argvPattern;
    const bool shown = !fieldShown && argv && !argv->empty();
    argvText_->setVisible(shown);
    argvText_->setFullText(shown ? Q(*argv) : QString());
    SetTextColour(argvText_, ToQColor(ThemePalette::of(this).text().textDim));
  }
}

template <class Rule>
void LocalRuleRow<Rule>::makeOperationPicker() {
  if constexpr (std::is_same_v<Rule, FileRule>) {
    opPicker_ = new QComboBox(this);
    opPicker_->setFont(FontSmall());
    opPicker_->setMaximumWidth(88);
    for (FileOperation op : {FileOperation::any, FileOperation::read, FileOperation::modify}) {
      opPicker_->addItem(Q(FileOperationText(op)), static_cast<int>(op));
    }
    connect(opPicker_, &QComboBox::activated, this, [this](int index) {
      auto op = static_cast<FileOperation>(opPicker_->itemData(index).toInt());
      if (op == in_.rule.operation || !in_.onEdit) return;
      in_.onEdit(in_.rule.id, [op](FileRule& r) { r.operation = op; });
    });
    auto* line = static_cast<QHBoxLayout*>(layout());
    line->insertWidget(line->indexOf(opBadge_) + 1, opPicker_);
  }
}

template <class Rule>
void LocalRuleRow<Rule>::setInputs(Inputs inputs) {
  const bool patternChanged = RuleListTraits<Rule>::pattern(inputs.rule) != RuleListTraits<Rule>::pattern(in_.rule);
  // Everything the row draws from besides the callbacks' targets; the scheme
  // reaches the row through its own palette change.
  const bool shownSame = inputs.rule == in_.rule && inputs.canEdit == in_.canEdit &&
                         inputs.isSelected == in_.isSelected && inputs.allowsInlineEdit == in_.allowsInlineEdit &&
                         inputs.shadowNote == in_.shadowNote &&
                         static_cast<bool>(inputs.editingRowID) == static_cast<bool>(in_.editingRowID) &&
                         static_cast<bool>(inputs.onToggleEnabled) == static_cast<bool>(in_.onToggleEnabled) &&
                         static_cast<bool>(inputs.onEditDialog) == static_cast<bool>(in_.onEditDialog);
  in_ = std::move(inputs);
  // An outside change of the pattern reaches the draft unless the user is typing.
  if (patternChanged && !slot_.field->hasFocus()) draft_ = RuleListTraits<Rule>::pattern(in_.rule);
  // A list re-render touches every row; redoing an unchanged one re-polishes
  // its style sheets, which is most of a render's time.
  if (shownSame && isEditingRow() == wasEditing_) return;
  refresh();
}

template <class Rule>
bool LocalRuleRow<Rule>::isEditingRow() const {
  return in_.canEdit && in_.allowsInlineEdit && in_.editingRowID && in_.editingRowID() == rowID();
}

template <class Rule>
std::optional<std::string> LocalRuleRow<Rule>::validationMessage() const { return PolicyValidation::validationError(in_.rule); }

template <class Rule>
void LocalRuleRow<Rule>::openPatternField() {
  draft_ = RuleListTraits<Rule>::pattern(in_.rule);
  editingPattern_ = true;
  refresh();
  slot_.field->setFocus(Qt::OtherFocusReason);
}

template <class Rule>
void LocalRuleRow<Rule>::commitPattern() {
  draft_ = TrimmedBlanks(draft_);
  if (draft_ != RuleListTraits<Rule>::pattern(in_.rule) && in_.onEdit) {
    std::string pattern = draft_;
    in_.onEdit(in_.rule.id, [pattern](Rule& r) { RuleListTraits<Rule>::pattern(r) = pattern; });
  }
}

template <class Rule>
void LocalRuleRow<Rule>::refresh() {
  const bool editing = isEditingRow();
  if (editing && !wasEditing_) {
    wasEditing_ = true;
    openPatternField();
    return;
  }
  if (!editing && wasEditing_) {
    wasEditing_ = false;
    editingPattern_ = false;
    if (slot_.field->hasFocus()) slot_.field->clearFocus();
  }
  ThemePalette theme = ThemePalette::of(this);
  const Rule& r = in_.rule;
  const std::string& pattern = RuleListTraits<Rule>::pattern(r);
  switch_->setVisible(static_cast<bool>(in_.onToggleEnabled));
  {
    QSignalBlocker quiet(switch_);
    switch_->setChecked(r.enabled);
  }
  switch_->setToolTip(r.enabled ? tr("Enabled") : tr("Disabled (soft-off)"));
  switch_->setAccessibleName(tr("Rule ") + Q(r.id));

  refreshOperation(editing);

  const bool fieldShown = editing && editingPattern_;
  if (fieldShown && slot_.field->text().toStdString() != draft_) slot_.field->setText(Q(draft_));
  slot_.show(fieldShown, pattern.empty() ? EmptyPatternText(r) : Q(pattern),
             ToQColor(pattern.empty() ? theme.text().textDim : theme.text().text),
             in_.shadowNote ? std::optional<QString>(Q(*in_.shadowNote)) : std::nullopt);
  refreshArgvText(fieldShown);

  const bool icons = (hovering_ || in_.isSelected) && !editing && in_.canEdit;
  inlineEdit_->setVisible(icons && in_.allowsInlineEdit);
  inlineEdit_->setAccessibleName(tr("Edit rule ") + Q(r.id) + tr(" inline"));
  dialogEdit_->setVisible(icons && static_cast<bool>(in_.onEditDialog));
  dialogEdit_->setAccessibleName(tr("Edit rule ") + Q(r.id) + tr(" in dialog"));

  const RuleActionChoice choice = RuleActionChoices::from(r.action, r.noEvent);
  const QColor colour = ActionColour(this, choice);
  QColor wash = colour;
  wash.setAlphaF(0.12f);
  action_->setText(Q(RuleActionChoices::displayLabel(choice)));
  action_->setEnabled(editing);
  const QString actionSheet =
      QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 4px;"
                     " padding: 2px 6px; font-weight: 500; }"
                     "QToolButton::menu-indicator { image: none; width: 0; }")
          .arg(colour.name(QColor::HexArgb), wash.name(QColor::HexArgb));
  // Setting a style sheet re-polishes even when it is the same one.
  if (action_->styleSheet() != actionSheet) action_->setStyleSheet(actionSheet);
  delete_->setVisible(in_.canEdit);

  std::optional<std::string> invalid = validationMessage();
  SetPlainToolTip(this, invalid ? Q(*invalid) : QString());
  SetSoftOff(this, !r.enabled);
  update();
}

template <class Rule>
void LocalRuleRow<Rule>::refreshOperation([[maybe_unused]] bool editing) {
  if constexpr (std::is_same_v<Rule, FileRule>) {
    const FileRule& r = in_.rule;
    ThemePalette theme = ThemePalette::of(this);
    opBadge_->setVisible(!editing && r.operation != FileOperation::any);
    opBadge_->setText(Q(FileOperationText(r.operation)));
    SetTextColour(opBadge_, ToQColor(theme.text().textDim));
    const QString badgeSheet = QStringLiteral("background: %1; border-radius: 4px;")
                                   .arg(ToQColor(theme.surface().bgAlt).name(QColor::HexArgb));
    if (opBadge_->styleSheet() != badgeSheet) opBadge_->setStyleSheet(badgeSheet);
    if (editing && !opPicker_) makeOperationPicker();
    if (opPicker_) {
      opPicker_->setVisible(editing);
      QSignalBlocker quiet(opPicker_);
      opPicker_->setCurrentIndex(opPicker_->findData(static_cast<int>(r.operation)));
    }
  }
}

template <class Rule>
bool LocalRuleRow<Rule>::eventFilter(QObject* watched, QEvent* event) {
  if (watched == slot_.text && event->type() == QEvent::MouseButtonRelease) {
    if (isEditingRow()) openPatternField();
    return false;
  }
  if (watched == slot_.field) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        commitPattern();
        editingPattern_ = false;
        slot_.field->clearFocus();
        refresh();
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        commitPattern();
        if (in_.setEditingRowID) in_.setEditingRowID(std::nullopt);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut && editingPattern_) {
      commitPattern();
      editingPattern_ = false;
      refresh();
    }
  }
  return QWidget::eventFilter(watched, event);
}

template <class Rule>
void LocalRuleRow<Rule>::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) refresh();
}

template <class Rule>
void LocalRuleRow<Rule>::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  refresh();
  QWidget::enterEvent(event);
}

template <class Rule>
void LocalRuleRow<Rule>::leaveEvent(QEvent* event) {
  hovering_ = false;
  refresh();
  QWidget::leaveEvent(event);
}

template <class Rule>
void LocalRuleRow<Rule>::paintEvent(QPaintEvent*) {
  if (!validationMessage()) return;
  QPainter p(this);
  p.fillRect(QRect(0, 0, 3, height()), ToQColor(ThemePalette::of(this).semantic().bad));
}

template class LocalRuleRow<FileRule>;
template class LocalRuleRow<ProcessRule>;

}  // namespace vantorell::menu
