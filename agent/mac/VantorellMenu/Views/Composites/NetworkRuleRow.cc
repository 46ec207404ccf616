/*
 * Builds the controls once in the constructor and from then on only refreshes them. applyInputs()
 * pushes the rule, the capabilities and the presence of each callback into the controls, then
 * calls syncInline(), which picks the summary or the inline cells and copies the editor's drafts
 * into the fields. User input runs the other way: signals and the event filter call editor_ or a
 * callback in inputs_, and the rule on display changes when setInputs() brings another one.
 * Handlers that touch editor_ call syncInline() afterwards, because the fields do not watch it.
 * recolour() is followed by applyInputs(), which paints the colours that depend on the rule.
 */
#include "VantorellMenu/Views/Composites/NetworkRuleRow.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/MenuOnClick.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Small line icons of the row, drawn at twice their size for sharpness.
QIcon LineIcon(QColor colour, bool trash) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (trash) {
    p.drawLine(QPointF(4, 6), QPointF(20, 6));
    p.drawLine(QPointF(9, 6), QPointF(10, 3));
    p.drawLine(QPointF(10, 3), QPointF(14, 3));
    p.drawLine(QPointF(14, 3), QPointF(15, 6));
    p.drawRoundedRect(QRectF(6.5, 7, 11, 14), 2, 2);
    p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 17.5));
    p.drawLine(QPointF(13.5, 10.5), QPointF(13.5, 17.5));
  } else {
    QPolygonF pencil({QPointF(5, 19), QPointF(6, 15), QPointF(16, 5), QPointF(19, 8), QPointF(9, 18)});
    p.drawPolygon(pencil);
  }
  return QIcon(pm);
}

QIcon SymbolIcon(const QString& name, QColor colour) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  PaintSymbol(p, name, QRectF(1, 1, 22, 22), colour);
  return QIcon(pm);
}

QToolButton* IconButton(const QString& name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setIconSize(QSize(12, 12));
  // A click then leaves the keyboard focus where it is, so pressing delete during inline edit does
  // not send the edited field a FocusOut first.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLabel* MonoLabel(QWidget* parent, bool semibold) {
  QLabel* l = PlainLabel({}, parent);
  QFont f = FontMonoBody();
  if (semibold) f.setWeight(QFont::DemiBold);
  l->setFont(f);
  return l;
}

// The switch has no default, which lets the compiler warn about a kind added later. A value
// outside the three cases gives an invalid QColor.
QColor ChoiceColour(const ThemePalette& theme, RuleActionChoice c) {
  switch (RuleActionChoices::semanticKind(c)) {
    case RuleActionChoices::SemanticKind::positive: return ToQColor(theme.semantic().ok);
    case RuleActionChoices::SemanticKind::caution: return ToQColor(theme.semantic().warn);
    case RuleActionChoices::SemanticKind::negative: return ToQColor(theme.semantic().bad);
  }
  return {};
}

// The text colour doubles as the fill at 12 percent opacity. HexArgb keeps that alpha in the style
// sheet, where a plain name() would drop it. CSS wants the vertical padding first, so padV goes in
// before padH: the action badge's 6 and 2 become "padding:2px 6px".
QString BadgeStyle(QColor c, int padH, int padV) {
  QColor fill = c;
  fill.setAlphaF(0.12f);
  return QString("color:%1;background:%2;border:none;border-radius:4px;padding:%3px %4px")
      .arg(c.name(QColor::HexArgb), fill.name(QColor::HexArgb))
      .arg(padV)
      .arg(padH);
}

// These tables, the addItems() calls in the constructor and IndexOf() must keep the same order.
// Index 1, for example, is CIDR in the list, DestKind::cidr in kKinds and the result of
// IndexOf(DestKind::cidr). Reordering one of them alone would make a pick store a different kind
// from the one shown.
constexpr DestKind kKinds[] = {DestKind::host, DestKind::cidr, DestKind::ip};
constexpr NetProto kProtos[] = {NetProto::tcp, NetProto::udp, NetProto::any};
int IndexOf(DestKind k) { return k == DestKind::host ? 0 : k == DestKind::cidr ? 1 : 2; }
// A protocol other than tcp or udp gives 2, the Any entry.
int IndexOf(NetProto p) { return p == NetProto::tcp ? 0 : p == NetProto::udp ? 1 : 2; }

}  // namespace

NetworkRuleRow::NetworkRuleRow(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName("networkRuleRow");
  // The lambdas look up inputs_ when they run instead of copying the callbacks, so the editor,
  // which lives as long as the row, uses those of the latest setInputs(). An empty callback makes
  // the call do nothing.
  editor_ = std::make_unique<NetworkRuleInlineEditor>(
      inputs_.rule, NetworkRuleInlineEditor::Callbacks{
                        [this](const std::string& id, network_row::Mutation m) {
                          if (inputs_.onEdit) inputs_.onEdit(id, std::move(m));
                        },
                        [this](std::optional<std::string> id) {
                          if (inputs_.setEditingRowID) inputs_.setEditingRowID(std::move(id));
                        }});
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(8);

  switch_ = new PillToggle(inputs_.rule.enabled, this);
  switch_->setObjectName("ruleEnabled");
  switch_->setFixedSize(switch_->sizeHint());
  connect(switch_, &PillToggle::toggled, this, [this](bool on) {
    // applyInputs() sets the switch from the rule and that may raise toggled. Without this test a
    // mere refresh would be reported to the list as the user's own change.
    if (syncing_) return;
    if (inputs_.onToggleEnabled) inputs_.onToggleEnabled(on);
  });
  row->addWidget(switch_);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* idLine = new QHBoxLayout;
  idLine->setSpacing(4);
  id_ = MonoLabel(this, true);
  id_->setObjectName("ruleId");
  idLine->addWidget(id_);
  v6_ = PlainLabel(Q(network_row::kV6Badge), this);
  v6_->setObjectName("v6Badge");
  v6_->setFont(SystemFont(9, QFont::DemiBold));
  idLine->addWidget(v6_);
  // Holds the place of the shadowing mark beside the badges, so applyInputs() can swap the mark
  // without disturbing the order of the line.
  shadowSlot_ = new QWidget(this);
  auto* slotLayout = new QHBoxLayout(shadowSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  idLine->addWidget(shadowSlot_);
  idLine->addStretch();
  text->addLayout(idLine);

  summary_ = MonoLabel(this, false);
  summary_->setObjectName("destinationSummary");
  text->addWidget(summary_);

  cells_ = new QWidget(this);
  cells_->setObjectName("inlineCells");
  auto* cells = new QHBoxLayout(cells_);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(6);
  kind_ = new QComboBox(cells_);
  kind_->setObjectName("inlineKind");
  kind_->setFixedWidth(84);
  kind_->setFont(FontSmall());
  kind_->addItems({tr("Host"), tr("CIDR"), tr("IP")});
  // activated comes from a user's pick and not from setCurrentIndex(), so the refresh in
  // syncInline() sends no edit. Picking the entry that is already current does send one.
  connect(kind_, &QComboBox::activated, this, [this](int i) {
    if (i < 0) return;
    DestKind k = kKinds[i];
    // What leaves the row is a function to apply to a rule, not a changed copy of the rule. k is
    // captured by value at both levels, so the function stays valid after this handler has
    // returned.
    edit([k](NetworkRule& r) { network_row::destEdit(r, [k](Destination& d) { d.kind = k; }); });
  });
  cells->addWidget(kind_);
  valueLabel_ = MonoLabel(cells_, false);
  valueLabel_->setObjectName("inlineValueLabel");
  valueLabel_->setCursor(Qt::IBeamCursor);
  // A QLabel has no clicked signal, so eventFilter() turns a mouse press on it into the start of
  // editing. The label and valueField_ share one place in the row, and syncInline() shows one of
  // the two.
  valueLabel_->installEventFilter(this);
  cells->addWidget(valueLabel_, 1);
  valueField_ = new QLineEdit(cells_);
  valueField_->setObjectName("inlineValue");
  valueField_->setFont(FontMonoBody());
  valueField_->setPlaceholderText(QStringLiteral("api.example.com"));
  valueField_->installEventFilter(this);
  // textEdited reports typing but not setText(), so the draft that syncInline() writes back cannot
  // start a loop. The sync after each keystroke is what updates the border of an invalid draft.
  connect(valueField_, &QLineEdit::textEdited, this,
          [this](const QString& t) {
            editor_->setDraft(Field::value, t.toStdString());
            syncInline();
          });
  cells->addWidget(valueField_, 1);
  portsLabel_ = MonoLabel(cells_, false);
  portsLabel_->setObjectName("inlinePortsLabel");
  portsLabel_->setCursor(Qt::IBeamCursor);
  portsLabel_->installEventFilter(this);
  cells->addWidget(portsLabel_);
  portsField_ = new QLineEdit(cells_);
  portsField_->setObjectName("inlinePorts");
  portsField_->setFixedWidth(90);
  portsField_->setFont(FontMonoBody());
  portsField_->setPlaceholderText(tr("port"));
  portsField_->installEventFilter(this);
  connect(portsField_, &QLineEdit::textEdited, this,
          [this](const QString& t) {
            editor_->setDraft(Field::ports, t.toStdString());
            syncInline();
          });
  cells->addWidget(portsField_);
  proto_ = new QComboBox(cells_);
  proto_->setObjectName("inlineProto");
  proto_->setFixedWidth(70);
  proto_->setFont(FontSmall());
  proto_->addItems({tr("TCP"), tr("UDP"), tr("Any")});
  // Works like the kind picker: index 2, Any, is stored as NetProto::any.
  connect(proto_, &QComboBox::activated, this, [this](int i) {
    if (i < 0) return;
    NetProto p = kProtos[i];
    edit([p](NetworkRule& r) { network_row::destEdit(r, [p](Destination& d) { d.proto = p; }); });
  });
  cells->addWidget(proto_);
  text->addWidget(cells_);
  row->addLayout(text, 1);

  source_ = new SourceTag(SourceKind::local, this);
  row->addWidget(source_);

  inlineEdit_ = IconButton("inlineEdit", this);
  SetPlainToolTip(inlineEdit_, tr("Edit inline"));
  // The click only asks the list to make this the edited row. The cells appear once applyInputs()
  // runs again and finds that isEditingRow() has changed.
  connect(inlineEdit_, &QToolButton::clicked, this, [this] {
    if (inputs_.setEditingRowID) inputs_.setEditingRowID(rowID());
  });
  row->addWidget(inlineEdit_);
  dialogEdit_ = IconButton("dialogEdit", this);
  SetPlainToolTip(dialogEdit_, tr("Edit rule …"));
  connect(dialogEdit_, &QToolButton::clicked, this, [this] {
    if (inputs_.onEditRule) inputs_.onEditRule();
  });
  row->addWidget(dialogEdit_);

  action_ = new QToolButton(this);
  action_->setObjectName("actionBadge");
  action_->setFont(SystemFont(9, QFont::Black));
  action_->setFocusPolicy(Qt::NoFocus);
  auto* menu = new QMenu(action_);
  // Each entry captures its own choice by value. The menu is a child of the badge and is deleted
  // with it.
  for (RuleActionChoice c : RuleActionChoices::allCases) {
    menu->addAction(Q(RuleActionChoices::displayLabel(c)), this, [this, c] { edit(network_row::setAction(c)); });
  }
  OpenMenuOnClick(action_, menu);
  row->addWidget(action_);

  delete_ = IconButton("deleteRule", this);
  SetPlainToolTip(delete_, tr("Delete rule"));
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (inputs_.onDelete) inputs_.onDelete();
  });
  row->addWidget(delete_);

  // These come last because they use the controls created above. Passing true makes the first pass
  // validate the rule and hand it to the editor, as there is no earlier rule to compare it with.
  recolour();
  applyInputs(true);
}

// Sets the colours that do not depend on the rule. The action badge is coloured in applyInputs()
// and the value label in syncInline(), so callers run applyInputs() next. The icons are pixmaps
// with the colour drawn in and have to be drawn again.
void NetworkRuleRow::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  const QColor dim = ToQColor(theme.text().textDim);
  SetTextColour(id_, ToQColor(theme.text().text));
  v6_->setStyleSheet("QLabel{" + BadgeStyle(ToQColor(theme.semantic().warn), 5, 1) + "}");
  SetTextColour(summary_, dim);
  SetTextColour(portsLabel_, dim);
  inlineEdit_->setIcon(LineIcon(dim, false));
  dialogEdit_->setIcon(SymbolIcon(QStringLiteral("square.and.pencil"), dim));
  delete_->setIcon(LineIcon(ToQColor(theme.semantic().bad), true));
}

void NetworkRuleRow::showEvent(QShowEvent* event) {
  // The list builds rows away from the window and shows them inside a
  // style-sheeted scroll area, where no palette change reaches them.
  recolour();
  // False, because the rule is the same one: the editor is not told of a new rule just because the
  // row is shown.
  applyInputs(false);
  QWidget::showEvent(event);
}

void NetworkRuleRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A row moved into another list frame, or a new scheme: colours and the
  // parts that applyInputs paints follow the scheme in effect.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
    recolour();
    applyInputs(false);
  }
}

NetworkRuleRow::~NetworkRuleRow() = default;

bool NetworkRuleRow::inlineEligible() const {
  return inputs_.allowsInlineEdit && network_row::isInlineEligible(inputs_.rule, inputs_.caps.canEditDenyRules);
}

// Eligibility is tested first, so a row that stops being eligible leaves inline edit even while
// the list still names it. With rule id "r7" the list must return "user:r7"; an empty optional
// compares unequal and means not editing.
bool NetworkRuleRow::isEditingRow() const {
  return inlineEligible() && inputs_.editingRowID && inputs_.editingRowID() == rowID();
}

// The comparison has to come before the move, which replaces the old rule. When only the show flag
// or a callback differs, ruleChanged is false and the editor is not told of a new rule in the
// middle of typing.
void NetworkRuleRow::setInputs(Inputs inputs) {
  const bool ruleChanged = !(inputs.rule == inputs_.rule);
  inputs_ = std::move(inputs);
  applyInputs(ruleChanged);
}

// Sends the bare rule id, while setEditingRowID gets rowID() with its "user:" prefix. Without
// onEdit the mutation is dropped and the row stays as it is.
void NetworkRuleRow::edit(network_row::Mutation m) {
  if (inputs_.onEdit) inputs_.onEdit(inputs_.rule.id, std::move(m));
}

// Safe to run again with unchanged inputs, as showEvent() and changeEvent() do. ruleChanged
// controls just two steps, the validation and the notice to the editor; the rest is refreshed on
// each pass.
void NetworkRuleRow::applyInputs(bool ruleChanged) {
  ThemePalette theme = ThemePalette::of(this);
  const NetworkRule& r = inputs_.rule;
  const QString ruleId = QString::fromStdString(r.id);
  syncing_ = true;
  switch_->setVisible(static_cast<bool>(inputs_.onToggleEnabled));
  switch_->setChecked(r.enabled);
  syncing_ = false;
  SetPlainToolTip(switch_, r.enabled ? tr("Enabled") : tr("Disabled (soft-off)"));
  switch_->setAccessibleName(tr("Rule ") + ruleId);

  // A long id loses its middle, so its beginning and end stay readable within 260 pixels. The
  // accessible names further down carry the full id.
  id_->setText(id_->fontMetrics().elidedText(ruleId, Qt::ElideMiddle, 260));
  v6_->setVisible(network_row::hasV6(r));
  SetPlainToolTip(v6_, QString::fromStdString(network_row::v6BadgeHelp(static_cast<bool>(inputs_.onDelete))));
  // The mark is rebuilt on each pass, since the note or its maker may have changed. The pointer is
  // cleared so that a pass without a note leaves the slot empty.
  if (shadowMark_) {
    RetireWidget(shadowMark_);
    shadowMark_ = nullptr;
  }
  if (inputs_.shadowNote && inputs_.makeShadowMark) {
    shadowMark_ = inputs_.makeShadowMark(QString::fromStdString(*inputs_.shadowNote), shadowSlot_);
    shadowSlot_->layout()->addWidget(shadowMark_);
  }
  // A box layout skips hidden widgets, so an empty slot adds no spacing to the line.
  shadowSlot_->setVisible(shadowMark_ != nullptr);
  summary_->setText(QString::fromStdString(network_row::destSummary(r.destinations)));

  const RuleActionChoice choice = RuleActionChoices::from(r.action, r.noEvent);
  action_->setText(QString::fromStdString(network_row::actionBadgeText(choice)));
  // The second rule removes the arrow that Qt draws on a tool button with a menu; the badge shows
  // its text alone.
  action_->setStyleSheet("QToolButton{" + BadgeStyle(ChoiceColour(theme, choice), 6, 2) +
                         "}QToolButton::menu-indicator{image:none;width:0}");

  source_->setVisible(network_row::showsSourceTag(inputs_.caps, inputs_.showsSourceTag));
  delete_->setVisible(static_cast<bool>(inputs_.onDelete));
  delete_->setAccessibleName(tr("Delete rule ") + ruleId);
  inlineEdit_->setAccessibleName(tr("Edit rule ") + ruleId + tr(" inline"));
  dialogEdit_->setAccessibleName(tr("Edit rule ") + ruleId);

  // Validating every destination is the costly part of a row of many: it
  // runs again only for a new rule, not for each show or scheme.
  if (ruleChanged) error_ = network_row::rowError(r);
  // When validation was skipped, error_ still holds the result for this same rule, so the bar and
  // the tooltip remain right. paintEvent() reads invalidBar_, which is why update() is called at
  // the end.
  invalidBar_ = error_.has_value();
  SetPlainToolTip(this, error_ ? QString::fromStdString(*error_) : QString());

  // The editor hears of the new rule before it hears that editing starts or stops, so it handles
  // that change with the current rule.
  if (ruleChanged) editor_->ruleChanged(r);
  const bool editing = isEditingRow();
  // The editor is told of a change of state, not of each refresh, so a refresh during typing does
  // not start the edit over. The flag is stored before the call, so that if a callback leads back
  // into applyInputs() the same change is not reported twice.
  if (editing != wasEditingRow_) {
    wasEditingRow_ = editing;
    editor_->editingRowChanged(editing);
  }
  syncInline();
  update();
}

// Reads wasEditingRow_ rather than asking the list again, so the cells always match what the
// editor was last told. It changes no rule and can be called after any editor step.
void NetworkRuleRow::syncInline() {
  ThemePalette theme = ThemePalette::of(this);
  const bool editing = wasEditingRow_;
  const bool showIcons = inputs_.show && !editing;
  inlineEdit_->setVisible(showIcons && inlineEligible());
  dialogEdit_->setVisible(showIcons && static_cast<bool>(inputs_.onEditRule));
  summary_->setVisible(!editing);
  cells_->setVisible(editing);
  // The badge is a menu only in inline edit: elsewhere it takes no clicks.
  action_->setEnabled(true);
  // Letting the mouse through, instead of disabling the badge, keeps it from being drawn greyed
  // out.
  action_->setAttribute(Qt::WA_TransparentForMouseEvents, !editing);
  if (!editing) return;

  const NetworkRule& r = inputs_.rule;
  // The cells show the first destination only. A rule with none falls back to Host, Any, the
  // empty-value text and a blank port label.
  const Destination* d0 = r.destinations.empty() ? nullptr : &r.destinations.front();
  syncing_ = true;
  kind_->setCurrentIndex(IndexOf(d0 ? d0->kind : DestKind::host));
  proto_->setCurrentIndex(IndexOf(d0 ? d0->proto : NetProto::any));
  syncing_ = false;
  const bool emptyValue = !d0 || d0->value.empty();
  valueLabel_->setText(emptyValue ? Q(network_row::kValueLabelEmpty) : QString::fromStdString(d0->value));
  SetTextColour(valueLabel_, ToQColor(emptyValue ? theme.text().textDim : theme.text().text));
  portsLabel_->setText(d0 ? QString::fromStdString(network_row::portText(*d0)) : QString());

  // A valid field keeps a transparent border of the same 1px width, so its text does not shift
  // when the draft becomes invalid.
  auto fieldStyle = [&](bool invalid) {
    return QString("QLineEdit{background:transparent;border:1px solid %1;border-radius:3px;padding:0 2px;color:%2}")
        .arg(invalid ? ToQColor(theme.semantic().bad).name() : QStringLiteral("transparent"),
             ToQColor(theme.text().text).name(QColor::HexArgb));
  };
  valueLabel_->setVisible(!editor_->editingValue());
  valueField_->setVisible(editor_->editingValue());
  // setText() moves the cursor to the end. After a keystroke the draft already equals the field's
  // text, so skipping the call lets the user type in the middle of a value.
  if (valueField_->text().toStdString() != editor_->draftValue()) {
    valueField_->setText(QString::fromStdString(editor_->draftValue()));
  }
  valueField_->setStyleSheet(fieldStyle(editor_->draftInvalid(Field::value)));
  portsLabel_->setVisible(!editor_->editingPorts());
  portsField_->setVisible(editor_->editingPorts());
  if (portsField_->text().toStdString() != editor_->draftPorts()) {
    portsField_->setText(QString::fromStdString(editor_->draftPorts()));
  }
  portsField_->setStyleSheet(fieldStyle(editor_->draftInvalid(Field::ports)));
  // The field was made visible above because a hidden widget cannot take the keyboard focus. The
  // hasFocus() test avoids asking for the focus again on each keystroke.
  if (editor_->focused() == Field::value && editor_->editingValue() && !valueField_->hasFocus()) {
    valueField_->setFocus(Qt::OtherFocusReason);
  }
  if (editor_->focused() == Field::ports && editor_->editingPorts() && !portsField_->hasFocus()) {
    portsField_->setFocus(Qt::OtherFocusReason);
  }
}

bool NetworkRuleRow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && (watched == valueLabel_ || watched == portsLabel_)) {
    // The press is consumed here: the editor decides whether the field opens, and syncInline()
    // then swaps label and field and moves the focus.
    editor_->clickLabel(watched == valueLabel_ ? Field::value : Field::ports);
    syncInline();
    return true;
  }
  if (watched == valueField_ || watched == portsField_) {
    const Field field = watched == valueField_ ? Field::value : Field::ports;
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Key_Enter is the keypad key. Returning true for Return and Escape ends the event here, so
      // the key does not also act on the line edit or on the widgets around it.
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        editor_->returnPressed(field);
        syncInline();
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        editor_->escapePressed(field);
        syncInline();
        return true;
      }
    }
    if (event->type() == QEvent::FocusOut) {
      // Focus moving to the other inline field is that field's own click.
      std::optional<Field> next;
      // Qt records the new focus widget before it sends FocusOut, so this names where the focus is
      // going. Tabbing from value to ports gives Field::ports; a target outside the two fields, or
      // none, leaves next empty.
      QWidget* now = QApplication::focusWidget();
      if (now == valueField_) next = Field::value;
      if (now == portsField_) next = Field::ports;
      // When syncInline() moves the focus itself, focused() already names the other field, so the
      // FocusOut this causes is ignored. Without the test it would be reported as a second change
      // of focus.
      if (editor_->focused() == field) {
        editor_->focusChanged(next);
        syncInline();
      }
    }
  }
  // FocusOut is passed on even after it was handled, because the line edit needs it to hide its
  // cursor.
  return QWidget::eventFilter(watched, event);
}

// The bar is 3 wide at the left edge, and the layout's left margin of 8 keeps the controls clear
// of it.
void NetworkRuleRow::paintEvent(QPaintEvent*) {
  if (!invalidBar_) return;
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.fillRect(QRectF(0, 0, 3, height()), ToQColor(theme.semantic().bad));
}

}  // namespace vantorell::menu
