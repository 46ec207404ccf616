/*
 * Builds and paints the row for one vendor pack, along with the badge and note that other group
 * rows reuse. Data has one way in: setModel, which the constructor calls last and a list calls
 * again on a rebuild, hands the parts of the model to the child widgets. A gesture has one way
 * out, a callback in actions_, and leaves model_ as it was until new data arrives. Text colours
 * are set apart from the data, by recolour, whenever the palette, the parent or the shown state
 * changes.
 */
#include "VantorellMenu/Views/Composites/VendorPackRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The negative kind leaves the switch and shares the final return, so a value that matches no case
// also gets the bad colour rather than none.
QColor SemanticColour(const QWidget* w, RuleActionChoices::SemanticKind kind) {
  ThemePalette theme = ThemePalette::of(w);
  switch (kind) {
    case RuleActionChoices::SemanticKind::positive: return ToQColor(theme.semantic().ok);
    case RuleActionChoices::SemanticKind::caution: return ToQColor(theme.semantic().warn);
    case RuleActionChoices::SemanticKind::negative: break;
  }
  return ToQColor(theme.semantic().bad);
}

// The pack size: a shield and the member count on an accent wash.
class PackSizeChip : public QWidget {
 public:
  // The fixed policy makes sizeHint the exact size: the row's layout neither stretches nor
  // squeezes the chip.
  explicit PackSizeChip(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  // The width follows the digits, so going from 9 to 10 needs a new layout pass as well as a
  // repaint.
  void setCount(int n) {
    text_ = QString::number(n);
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }
  // Left margin 5, symbol 8, gap 3, text, right margin 5: a count 14 pixels wide gives a chip 35
  // wide. paintEvent uses the same numbers, so change both together.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    return {5 + 8 + 3 + fm.horizontalAdvance(text_) + 5, fm.height() + 4};
  }

 protected:
  // Hides QWidget::font(), so measuring and painting in this class both use the small semi-bold
  // font whatever font is set on the widget.
  QFont font() const {
    QFont f = FontSmall();
    f.setWeight(QFont::DemiBold);
    return f;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(box, ToQColor(tokens::kAccentBlue, 0.16));
    QColor accent = ToQColor(tokens::kAccentBlue);
    // The symbol is 8 high and centred: in a chip 18 high it starts at 5.
    PaintSymbol(p, QStringLiteral("shield.fill"), QRectF(5, (height() - 8) / 2.0, 8, 8), accent);
    p.setFont(font());
    p.setPen(accent);
    // Text starts at 16, which is 5 + 8 + 3 from sizeHint, and stops 5 short of the right edge.
    DrawKitText(p, QRect(16, 0, width() - 16 - 5, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  QString text_;
};

// "Customize": a plain button with a hairline outline.
class OutlineChipButton : public QAbstractButton {
 public:
  OutlineChipButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // 12 is 6 on each side of the title; the font has to be the one paintEvent sets, or the title
  // would not fit its outline.
  QSize sizeHint() const override {
    QFontMetrics fm(FontSmall());
    return {fm.horizontalAdvance(text()) + 12, fm.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ThemePalette theme = ThemePalette::of(this);
    QPainterPath box;
    // A 0.5 pen is centred on its path, so an inset of 0.25 keeps the whole hairline inside the
    // widget instead of clipping its outer half.
    box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
    if (isDown()) p.fillPath(box, ToQColor(theme.text().border));
    p.strokePath(box, QPen(ToQColor(theme.text().border), 0.5));
    p.setFont(FontSmall());
    p.setPen(ToQColor(theme.text().textDim));
    DrawKitText(p, rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

AggregateActionBadge::AggregateActionBadge(std::optional<RuleActionChoice> choice, QWidget* parent)
    : QWidget(parent), choice_(choice) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The badge is as wide as its text, so a new choice needs updateGeometry for the layout and update
// for the paint.
void AggregateActionBadge::setChoice(std::optional<RuleActionChoice> choice) {
  choice_ = choice;
  updateGeometry();
  update();
}

QString AggregateActionBadge::text() const { return Q(AggregateBadgeModel::of(choice_).text); }

// A badge model without a kind has no good or bad meaning and is drawn in the dim text colour.
QColor AggregateActionBadge::color() const {
  AggregateBadgeModel m = AggregateBadgeModel::of(choice_);
  if (!m.kind) return ToQColor(ThemePalette::of(this).text().textDim);
  return SemanticColour(this, *m.kind);
}

// No common choice gives a plain neutral ground; otherwise the ground is the text colour at 12
// percent of its own opacity, so 1.0 becomes 0.12 and 0.5 becomes 0.06.
QColor AggregateActionBadge::fill() const {
  if (!choice_) return ToQColor(ThemePalette::of(this).surface().bgAlt);
  QColor c = color();
  c.setAlphaF(c.alphaF() * 0.12f);
  return c;
}

// Shared by sizeHint and paintEvent so that the measured and the drawn text agree.
static QFont BadgeFont() { return SystemFont(9, QFont::Black); }

QSize AggregateActionBadge::sizeHint() const {
  QFontMetrics fm(BadgeFont());
  return {fm.horizontalAdvance(text()) + 12, fm.height() + 4};
}

void AggregateActionBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(box, fill());
  p.setFont(BadgeFont());
  p.setPen(color());
  DrawKitText(p, rect(), Qt::AlignCenter, text());
}

GroupPartlyOnNote::GroupPartlyOnNote(const GroupSwitchState& state, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setFont(FontSmall());
  SetTextColour(this, ToQColor(ThemePalette::of(this).text().textDim));
  setState(state);
}

// The text is emptied as well as hidden, so no old count stays in the label once the group is
// wholly on or off.
void GroupPartlyOnNote::setState(const GroupSwitchState& state) {
  std::optional<std::string> note = state.partlyOnNote();
  setText(note ? Q(*note) : QString());
  setVisible(note.has_value());
}

void GroupPartlyOnNote::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
    QColor dim = ToQColor(ThemePalette::of(this).text().textDim);
    // Setting the colour can itself raise a palette change; comparing first means that second
    // event finds nothing to do and the calls end.
    if (palette().color(QPalette::WindowText) != dim) SetTextColour(this, dim);
  }
  QLabel::changeEvent(event);
}

// Which controls exist is settled here for the life of the row: without its callback the chevron
// or the switch is never made, and setModel tests for null. The model is read for the first label
// and switch position before it is moved into setModel at the end.
VendorPackRow::VendorPackRow(VendorPackRowModel model, bool canEdit, bool isExpanded, VendorPackRowActions actions,
                             QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(10, 7, 10, 7);
  line->setSpacing(8);
  if (actions_.onToggleExpanded) {
    chevron_ = new RuleGroupChevron(isExpanded, Q(model.label), this);
    connect(chevron_, &QAbstractButton::clicked, this, [this] { actions_.onToggleExpanded(); });
    line->addWidget(chevron_);
  }
  if (actions_.onToggleEnabled) {
    switch_ = new PillToggle(model.sw.isOn(), this);
    // toggled arrives after the button has already flipped. With a pack that is on, a click gives
    // on = false, the switch is put back quietly, and only then is false written out, since the
    // write may lead to setModel on this same row.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
      // The switch keeps the old position until the list rebuilds this row
      // from the changed rules.
      GroupSwitchState::Binding b = model_.sw.binding(actions_.onToggleEnabled);
      {
        // Unblocked, setChecked would raise toggled again and send a second write with the
        // opposite value. The inner scope lifts the block before the write.
        QSignalBlocker quiet(switch_);
        switch_->setChecked(b.value);
      }
      b.write(on);
    });
    line->addWidget(switch_);
  }
  auto* chip = new PackSizeChip(this);
  chip->setObjectName(QStringLiteral("packSize"));
  line->addWidget(chip);
  name_ = PlainLabel(QString(), this);
  name_->setFont(FontUI(QFont::Medium));
  line->addWidget(name_);
  note_ = new GroupPartlyOnNote({}, this);
  line->addWidget(note_);
  shadow_ = new ShadowMark(QString(), this);
  line->addWidget(shadow_);
  line->addStretch(1);
  badge_ = new AggregateActionBadge(std::nullopt, this);
  line->addWidget(badge_);
  customize_ = new OutlineChipButton(tr("Customize"), this);
  customize_->setToolTip(tr("Create editable copies that override this vendor pack"));
  connect(customize_, &QAbstractButton::clicked, this, [this] {
    if (actions_.onClone) actions_.onClone();
  });
  line->addWidget(customize_);
  // Last, because setModel uses every child made above, the chip by its object name included.
  setModel(std::move(model), canEdit, isExpanded);
}

void VendorPackRow::setModel(VendorPackRowModel model, bool canEdit, bool isExpanded) {
  model_ = std::move(model);
  const QString label = Q(model_.label);
  if (chevron_) {
    chevron_->setExpanded(isExpanded);
    chevron_->setLabel(label);
  }
  if (switch_) {
    // A position taken from the model is not a gesture: without the block it would run the toggled
    // handler and write to the rules.
    QSignalBlocker quiet(switch_);
    switch_->setChecked(model_.sw.isOn());
    switch_->setToolTip(Q(model_.sw.packHelp()));
    switch_->setAccessibleName(tr("Vendor pack ") + label);
  }
  // PackSizeChip is local to this source and has no Q_OBJECT, so it is found by name as a QWidget
  // and cast. The name must stay the same as in the constructor and belong to no other child.
  static_cast<PackSizeChip*>(findChild<QWidget*>(QStringLiteral("packSize")))->setCount(model_.memberCount);
  name_->setText(label);
  recolour();
  note_->setState(model_.sw);
  shadow_->setNote(model_.shadowNote ? Q(*model_.shadowNote) : QString());
  shadow_->setVisible(model_.shadowNote.has_value());
  badge_->setChoice(model_.aggChoice);
  // Both are needed: the right to edit, which may change with each model, and a clone callback,
  // which is fixed at construction.
  customize_->setVisible(canEdit && static_cast<bool>(actions_.onClone));
  SetPlainToolTip(this, Q(model_.rowToolTip()));
  SetSoftOff(this, model_.sw.dims());
}

// Plain labels do not follow the theme by themselves, so their colours are set again from the
// scheme now in effect.
void VendorPackRow::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  SetTextColour(name_, ToQColor(theme.text().text));
  SetTextColour(note_, ToQColor(theme.text().textDim));
}

void VendorPackRow::showEvent(QShowEvent* event) {
  // A list may build the row away from the window and show it inside a
  // style-sheeted scroll area, where no palette change reaches it.
  recolour();
  QWidget::showEvent(event);
}

// The base class goes first, so the event has been handled there before the colours are read. A
// new parent counts too, because it can bring another scheme.
void VendorPackRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void VendorPackRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintRuleRowBackground(p, rect(), true, this);
}

}  // namespace vantorell::menu
