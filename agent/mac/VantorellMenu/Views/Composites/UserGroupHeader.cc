/*
 * Builds a group's header row from one set of inputs and replaces its widgets whenever setInputs()
 * brings another. build() derives the look from the summary, makes the widgets and ends with
 * recolour(), which fills in the colours that follow the scheme. Clicks do not change the row
 * themselves: they go out through the callbacks, and the row shows a new expansion or switch
 * position once new inputs arrive. The switch and the menu exist only when there is an action
 * callback, so code that uses their pointers has to allow for null.
 */
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/MenuOnClick.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// Draws the symbol at twice its logical size so that it stays sharp on dense screens: a size of 12
// gives a pixmap of 24 by 24 pixels, still painted in coordinates from 0 to 12.
QIcon SymbolIcon(const QString& name, const QColor& colour, int size) {
  QPixmap pm(size * 2, size * 2);
  // Set before the painter opens, because the painter takes its scale from the pixmap at that
  // point.
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  PaintSymbol(p, name, QRectF(0, 0, size, size), colour);
  return QIcon(pm);
}

// The member count's backing: a rounded surface painted in the scheme in
// effect when it is drawn.
class CountChip : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(ThemePalette::of(this).surface().bgAlt));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
};

}  // namespace

UserGroupHeader::UserGroupHeader(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("userGroupHeader"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);
  build();
}

void UserGroupHeader::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  build();
}

void UserGroupHeader::build() {
  // Rebuilt from the inputs, like any row of the list.
  RetireLayoutItems(row_);
  // These four are made only under a condition below. Without the reset, a rebuild that leaves one
  // out would keep a pointer to the retired widget.
  switch_ = nullptr;
  menuButton_ = nullptr;
  menu_ = nullptr;
  shadow_ = nullptr;

  look_ = UserGroupHeaderLook::of(inputs_.summary);
  const QString label = QString::fromStdString(inputs_.summary.label);

  chevron_ = new QToolButton(this);
  chevron_->setObjectName(QStringLiteral("groupChevron"));
  chevron_->setAutoRaise(true);
  chevron_->setIconSize({12, 12});
  chevron_->setFixedSize(16, 16);
  SetPlainToolTip(chevron_, inputs_.isExpanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
  // The accessible name includes the group's label, which the tooltip leaves out, so that the
  // chevrons of several groups can be told apart without seeing the row.
  chevron_->setAccessibleName((inputs_.isExpanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + label);
  chevron_->setAccessibleDescription(inputs_.isExpanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
  connect(chevron_, &QToolButton::clicked, this, [this] {
    if (inputs_.onToggleExpanded) inputs_.onToggleExpanded();
  });
  row_->addWidget(chevron_);

  if (inputs_.onAction) {
    switch_ = new PillToggle(look_.state.isOn(), this);
    switch_->setObjectName(QStringLiteral("groupSwitch"));
    SetPlainToolTip(switch_, QString::fromStdString(look_.switchToolTip));
    switch_->setAccessibleName(QString::fromStdString(look_.switchAccessible));
    // The switch reports the new position and goes back to what the summary
    // says; the list shows the change through a new summary.
    connect(switch_, &QAbstractButton::clicked, this, [this, shown = look_.state.isOn()] {
      // Key and callback are copied before the call, since the action can lead to setInputs(),
      // which replaces inputs_ while the callback is still running.
      std::string groupKey = inputs_.summary.key;
      auto onAction = inputs_.onAction;
      if (switch_) {
        // setChecked() would emit toggled(); with signals blocked, the way back is silent.
        QSignalBlocker block(switch_);
        switch_->setChecked(shown);
      }
      // Asks for the opposite of the position the row was built with: a group shown as on sends
      // false, one shown as off sends true.
      onAction(UserGroupAction::setEnabled(groupKey, !shown));
    });
    row_->addWidget(switch_);
  }

  chip_ = new CountChip(this);
  chip_->setObjectName(QStringLiteral("memberCountChip"));
  auto* chipRow = new QHBoxLayout(chip_);
  chipRow->setContentsMargins(5, 2, 5, 2);
  chipRow->setSpacing(3);
  // Made without a colour, which recolour() supplies at the end of build().
  chipIcon_ = new SymbolView(QStringLiteral("folder.fill"), QColor(), 8, chip_);
  chipRow->addWidget(chipIcon_);
  count_ = PlainLabel(QString::fromStdString(look_.countText), chip_);
  QFont countFont = FontSmall();
  countFont.setWeight(QFont::DemiBold);
  count_->setFont(countFont);
  chipRow->addWidget(count_);
  row_->addWidget(chip_);

  name_ = new ElidedLabel(label, Qt::ElideRight, this);
  name_->setObjectName(QStringLiteral("groupName"));
  name_->setFont(FontUI(QFont::Medium));
  row_->addWidget(name_);

  partly_ = new GroupPartlyOnNote(look_.state, this);
  partly_->setObjectName(QStringLiteral("partlyOnNote"));
  row_->addWidget(partly_);

  if (inputs_.shadowNote) {
    auto* mark = new ShadowMark(*inputs_.shadowNote, this);
    mark->setObjectName(QStringLiteral("shadowMark"));
    shadow_ = mark;
    row_->addWidget(mark);
  }
  // Takes the free width, which keeps the badge and the menu button at the trailing edge.
  row_->addStretch(1);

  badge_ = new AggregateActionBadge(look_.badgeChoice, this);
  badge_->setObjectName(QStringLiteral("actionBadge"));
  row_->addWidget(badge_);

  if (inputs_.onAction) {
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("groupActions"));
    menuButton_->setAutoRaise(true);
    menuButton_->setIconSize({12, 12});
    // Removes the small arrow Qt draws on a tool button that has a menu, leaving the symbol alone.
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    SetPlainToolTip(menuButton_, QStringLiteral("Group actions"));
    menuButton_->setAccessibleName(QString::fromStdString(look_.menuAccessible));
    // As a child of its button, the menu is deleted together with it.
    menu_ = new QMenu(menuButton_);
    // Each entry holds its own copy of the key and so speaks for the group it was built for, while
    // send() looks up the callback at the time of the click.
    std::string groupKey = inputs_.summary.key;
    auto send = [this](UserGroupAction action) {
      if (inputs_.onAction) inputs_.onAction(action);
    };
    menu_->addAction(QStringLiteral("Add rule to group\u2026"), this,
                     [send, groupKey] { send(UserGroupAction::addRule(groupKey)); });
    menu_->addAction(QStringLiteral("Rename\u2026"), this, [send, groupKey] { send(UserGroupAction::rename(groupKey)); });
    menu_->addAction(QStringLiteral("Ungroup"), this, [send, groupKey] { send(UserGroupAction::ungroup(groupKey)); });
    menu_->addSeparator();
    QAction* del = menu_->addAction(QStringLiteral("Delete group\u2026"), this,
                                    [send, groupKey] { send(UserGroupAction::remove(groupKey)); });
    del->setProperty("destructive", true);
    OpenMenuOnClick(menuButton_, menu_);
    row_->addWidget(menuButton_);
  }

  SetPlainToolTip(this, inputs_.helpText);
  SetSoftOff(this, look_.greyed);
  // Comes last, as it colours the widgets just made, among them the menu button if there is one.
  recolour();
}

void UserGroupHeader::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  const QColor dim = ToQColor(theme.text().textDim);
  // An icon is a finished picture and keeps the colour it was drawn in, so it is made again for
  // each scheme. The count's chip reads the scheme while painting and needs only an update().
  chevron_->setIcon(SymbolIcon(inputs_.isExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                               dim, 12));
  chipIcon_->setColor(dim);
  chip_->update();
  SetTextColour(count_, dim);
  SetTextColour(name_, ToQColor(theme.text().text));
  SetTextColour(partly_, dim);
  badge_->update();
  // Without an action callback there is no menu button to colour.
  if (menuButton_) menuButton_->setIcon(SymbolIcon(QStringLiteral("ellipsis.circle"), dim, 12));
}

void UserGroupHeader::showEvent(QShowEvent* event) {
  // A list may build the header away from the window and show it inside a
  // style-sheeted scroll area, where no palette change reaches it.
  recolour();
  QWidget::showEvent(event);
}

void UserGroupHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring another palette, so it counts like a change of scheme. recolour() works
  // on the widgets build() makes, so nothing is done while chip_ is null.
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && chip_) recolour();
}

}  // namespace vantorell::menu
