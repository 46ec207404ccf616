/*
 * Provides the cell around one top-level rule row, the holder that pairs a body with its grip, the
 * header buttons and the panel behind the list. The cell outlives its bodies: setBody swaps the
 * content and setMarks sets the state that paintEvent layers around it. Cells and holders are tied
 * to their row id and body through dynamic properties, which the lookup functions here read back.
 */
#include "VantorellMenu/Views/Composites/RuleListCell.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/FileRuleListModel.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"
#include "VantorellMenu/Views/Composites/RuleRowGrip.h"

namespace vantorell::menu {

RuleListCell::RuleListCell(std::string rowID, bool aggregate, QWidget* parent)
    : QWidget(parent), rowID_(std::move(rowID)), aggregate_(aggregate) {
  line_ = new QHBoxLayout(this);
  line_->setContentsMargins(0, 0, 0, 0);
  line_->setSpacing(0);
  // RuleListRowIDOf finds the cell through this property, so the name must match there.
  setProperty("rowID", QString::fromStdString(rowID_));
  wash_ = new RuleRowFade(this);
}

// The kind and the aggregate flag are taken over even when the body stays the same, since only the
// widget swap can be skipped.
void RuleListCell::setBody(QWidget* body, const QString& kind, bool aggregate) {
  kind_ = kind;
  aggregate_ = aggregate;
  if (body == body_) return;
  // A group rebuilt open keeps its members' running eases.
  auto* openGroup = qobject_cast<ExpandedRuleGroup*>(body_);
  // Has to happen before the old body is retired, because the fades belong to its cells and would
  // go with them.
  if (auto* group = qobject_cast<ExpandedRuleGroup*>(body); group && openGroup) group->takeFadesFrom(*openGroup);
  RetireWidget(body_);
  body_ = body;
  line_->addWidget(body_);
}

void RuleListCell::setMarks(bool selected, bool highlighted, bool hit, bool dimmed) {
  selected_ = selected;
  // Compares with the previous highlight, so it must come before the assignment below.
  wash_->setStrength(RuleRowWashOpacity(highlighted, hit), highlighted != highlighted_);
  highlighted_ = highlighted;
  hit_ = hit;
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  // The opacity is fixed, so an effect already in place needs no update. Setting null further down
  // makes Qt delete it.
  if (dimmed && !fade) {
    fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0.42);
    setGraphicsEffect(fade);
  } else if (!dimmed && fade) {
    setGraphicsEffect(nullptr);
  }
  setProperty("dimmed", dimmed);
  setProperty("hit", hit);
  setProperty("highlighted", highlighted);
  update();
}

// Layers from back to front: row surface, selection tint, wash, bottom hairline, hit bar. The
// selection tint gives way to a highlight or hit, so the two blues do not add up. When a highlight
// on a selected row ends, the tint is back at once while the wash above it still eases out.
void RuleListCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintRuleRowBackground(p, rect(), aggregate_, this);
  if (selected_ && !highlighted_ && !hit_) p.fillRect(rect(), ToQColor(tokens::kAccentBlue, 0.10));
  PaintRuleRowWash(p, rect(), wash_->strength());
  p.fillRect(BottomHairline(this), ToQColor(ThemePalette::of(this).text().border));
  if (hit_) p.fillRect(QRect(0, 0, 3, height()), ToQColor(tokens::kAccentBlue));
}

// The holder comes back without a parent, so the caller has to place it. It takes over the body,
// which gets all the spare width; the grip or its spacer keeps bodies aligned whether or not a row
// can be dragged.
QWidget* WithRuleGrip(QWidget* body, bool draggable) {
  auto* holder = new QWidget;
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(RuleRowGripOrSpacer(draggable, holder));
  body->setParent(holder);
  line->addWidget(body, 1);
  holder->setProperty("body", QVariant::fromValue<QObject*>(body));
  holder->setProperty("draggable", draggable);
  return holder;
}

// A widget without the property yields an invalid variant, which converts to a null object, so the
// result is null instead of an error.
QWidget* RuleRowBodyOf(QWidget* holder) {
  return holder ? qobject_cast<QWidget*>(holder->property("body").value<QObject*>()) : nullptr;
}

std::optional<std::string> RuleListRowIDOf(const QObject* pressed) {
  // Starts at the pressed object itself and climbs through its parents, so a press on a label deep
  // in a body still finds its cell. An empty id counts as no id, and the climb goes on.
  for (const QObject* o = pressed; o; o = o->parent()) {
    const QString id = o->property("rowID").toString();
    if (!id.isEmpty()) return id.toStdString();
  }
  return std::nullopt;
}

void FillRuleListHeaderButtons(QHBoxLayout* buttons, const RuleListHeaderActions& actions, bool canEdit,
                               bool hasRules, QWidget* owner) {
  RetireLayoutItems(buttons);
  // Only whether each action is set goes to the model, which picks the buttons and their order;
  // the switch then maps each pick back to its symbol and action.
  FileRuleListModel::Offered offered;
  offered.smartOptimize = static_cast<bool>(actions.smartOptimize);
  offered.viewJson = static_cast<bool>(actions.viewJson);
  offered.viewMergedJson = static_cast<bool>(actions.viewMergedJson);
  offered.addAllowAtTop = static_cast<bool>(actions.addAllowAtTop);
  offered.newGroup = static_cast<bool>(actions.newGroup);
  offered.addRule = static_cast<bool>(actions.addRule);
  using B = FileRuleListModel::Button;
  for (B b : FileRuleListModel::headerButtons(offered, canEdit, hasRules)) {
    QString symbol;
    std::function<void()> action;
    switch (b) {
      case B::smartOptimize: symbol = QStringLiteral("wand.and.stars"), action = actions.smartOptimize; break;
      case B::viewJson: symbol = Icons::copy, action = actions.viewJson; break;
      case B::viewMergedJson: symbol = Icons::copy, action = actions.viewMergedJson; break;
      case B::addAllowAtTop: symbol = QStringLiteral("arrow.up.to.line"), action = actions.addAllowAtTop; break;
      case B::newGroup: symbol = QStringLiteral("folder.badge.plus"), action = actions.newGroup; break;
      case B::addRule: symbol = Icons::plus, action = actions.addRule; break;
    }
    KitButton* button = DefaultButton(QString::fromStdString(FileRuleListModel::buttonTitle(b)), symbol, owner);
    // The action is copied into the lambda because the actions reference need not outlive this
    // call. With owner as context, the connection ends when owner is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, owner, [action] { action(); });
    buttons->addWidget(button);
  }
}

void RuleListPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ThemePalette t = ThemePalette::of(this);
  QPainterPath box;
  // The inset of 0.25 is half the 0.5 pen width, so the outline falls wholly inside the widget and
  // is not clipped at its edges.
  box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
  p.fillPath(box, ToQColor(t.surface().bgAlt));
  p.strokePath(box, QPen(ToQColor(t.text().border), 0.5));
}

}  // namespace vantorell::menu
