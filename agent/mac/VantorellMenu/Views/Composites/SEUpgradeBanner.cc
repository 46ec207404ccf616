/*
 * Shows a rounded notice whose form follows the upgrade coordinator's state. The outer widget
 * listens for state changes and replaces its content as a whole each time. The content picks its
 * form once, in its constructor, and builds just the children that form needs, so later events
 * only recolour, refit or repaint it. The outer widget then hides or shows itself to match the new
 * form.
 */
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/TrailingButtons.h"

namespace vantorell::menu {

SEUpgradeBannerContent::Form SEUpgradeBannerContent::formFor(SEUpgradeCoordinator::State state) {
  switch (state) {
    case SEUpgradeCoordinator::State::mismatchNoPending: return Form::orange;
    case SEUpgradeCoordinator::State::mismatchPending: return Form::blue;
    // Any state without a case here, also one added later, gives no banner.
    default: return Form::none;
  }
}

SEUpgradeBannerContent::SEUpgradeBannerContent(SEUpgradeCoordinator::State state,
                                               std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent), form_(formFor(state)) {
  setObjectName(QStringLiteral("SEUpgradeBanner"));
  if (form_ == Form::none) {
    // This form has no layout and no children: buttons_ stays null, which resizeEvent() checks
    // for, and paintEvent() draws nothing.
    setVisible(false);
    return;
  }
  auto* column = new QVBoxLayout(this);
  // Of each side margin, 8 lies outside the painted outline and 12 is padding within it.
  // resizeEvent() and paintEvent() repeat these figures, so they must change together.
  column->setContentsMargins(8 + 12, 12, 8 + 12, 12);
  column->setSpacing(8);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  column->addLayout(row);
  if (form_ == Form::orange) {
    row->addWidget(new SymbolView(QStringLiteral("shield.lefthalf.filled.badge.checkmark"),
                                  ToQColor(tokens::kSystemOrange), 14),
                   0, Qt::AlignVCenter);
    QLabel* text = PlainLabel(
        tr("Update incomplete \u2014 please approve the new extension in System Settings \u2192 Privacy & Security."),
        this);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setFont(SystemFont(12));
    row->addWidget(text, 1, Qt::AlignVCenter);
    KitButton* open = DefaultButton(tr("Open System Settings"), {}, this);
    open->setObjectName(QStringLiteral("openSettingsButton"));
    connect(open, &QAbstractButton::clicked, this, [onOpenSettings] {
      if (onOpenSettings) onOpenSettings();
    });
    auto* under = new QHBoxLayout();
    column->addLayout(under);
    // The buttons start beside the message; the row below stays empty until fitMessage() finds the
    // banner too narrow for that.
    buttons_ = new TrailingButtons(row, text, under, this);
    buttons_->addButton(open);
  } else {
    auto* spinner = new SpinnerView(this);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    QLabel* text = PlainLabel(tr("Waiting for approval in System Settings\u2026"), this);
    text->setObjectName(QStringLiteral("message"));
    text->setFont(SystemFont(12));
    SetTextColour(text, ToQColor(ThemePalette::of(this).secondaryLabel()));
    row->addWidget(text, 1, Qt::AlignVCenter);
  }
}

void SEUpgradeBannerContent::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The waiting line is in the secondary label colour of the scheme in effect.
  if (event->type() != QEvent::PaletteChange || form_ != Form::blue) return;
  // The label is found by the name the constructor gave it, so the two names must stay equal.
  if (auto* text = findChild<QLabel*>(QStringLiteral("message"))) {
    SetTextColour(text, ToQColor(ThemePalette::of(this).secondaryLabel()));
  }
}

void SEUpgradeBannerContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The message row is the banner less its side margins: a width of 400 leaves 400 - 2 * 20 = 360.
  if (buttons_) buttons_->fitMessage(width() - 2 * (8 + 12));
}

void SEUpgradeBannerContent::paintEvent(QPaintEvent*) {
  if (form_ == Form::none) return;
  const bool orange = form_ == Form::orange;
  const tokens::Rgba colour = orange ? tokens::kSystemOrange : tokens::kSystemBlue;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The pen is centred on the path, so the extra half keeps the 1 wide outline within whole units:
  // the left edge covers 8 to 9, and the top is not cut off.
  path.addRoundedRect(QRectF(rect()).adjusted(8.5, 0.5, -8.5, -0.5), 8, 8);
  p.fillPath(path, ToQColor(colour, orange ? 0.12 : 0.10));
  p.setPen(QPen(ToQColor(colour), 1));
  p.drawPath(path);
}

SEUpgradeBanner::SEUpgradeBanner(SEUpgradeCoordinator& coordinator, std::function<void()> openSettings,
                                 QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), openSettings_(std::move(openSettings)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&coordinator_, &SEUpgradeCoordinator::stateChanged, this, [this] { rebuild(); });
  rebuild();
}

void SEUpgradeBanner::rebuild() {
  // The banner's own buttons change the coordinator's state.
  RetireWidget(content_);
  content_ = new SEUpgradeBannerContent(coordinator_.state(), openSettings_, this);
  // A child made under a visible parent starts out hidden; adding it to the layout gets it shown,
  // except for the empty form, which has hidden itself explicitly.
  layout()->addWidget(content_);
  // Not yet placed in its host, the banner must not show as a window of its
  // own (that would close an open popover): a host shows it with itself.
  if (!(content_->form() != SEUpgradeBannerContent::Form::none)) {
    // The outer widget is hidden too, so that the host's layout leaves neither room nor spacing
    // for it.
    hide();
  } else if (parentWidget()) {
    show();
  }
}

}  // namespace vantorell::menu
