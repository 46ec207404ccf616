/*
 * Draws a push button from a table of looks. LookFor() turns kind, filled and enabled state into
 * colours, weight and padding; sizeHint(), placeSpinner() and paintEvent() each ask it again, so
 * no look is stored that a theme change could leave stale. The spinner is a child widget lying
 * over room that paintEvent() leaves free, so those three must add up the content width alike.
 */
#include "VantorellMenu/Views/Atoms/KitButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

constexpr int kIconSize = 12;
constexpr int kSpacing = 6;
constexpr int kSpinnerSide = 16;  // the small control size
constexpr int kSpinnerSpacing = 4;

// What one painting needs. The defaults serve the kinds that do not set a field; an outlineWidth
// of 0 means no outline.
struct Look {
  QColor foreground, fill, outline;
  double outlineWidth = 0;
  double disabledOpacity = 0.5;
  int padding = 12;
  QFont::Weight weight = QFont::Normal;
  bool shadow = false;
};

Look LookFor(KitButton::Kind kind, bool filled, bool enabled, const ThemePalette& theme) {
  Look l;
  switch (kind) {
    case KitButton::Kind::primary:
      l.foreground = Qt::white;
      // A disabled fill takes 0.5 here and paintEvent()'s opacity of 0.5 on top, so it ends near
      // 0.25 while the title stays at 0.5.
      l.fill = ToQColor(tokens::kAccentBlue, enabled ? 1.0 : 0.5);
      l.outline = ToQColor(tokens::kWhite.withAlpha(0.3));
      l.outlineWidth = 0.5;
      l.padding = 14;
      l.weight = QFont::Medium;
      l.shadow = enabled;
      break;
    case KitButton::Kind::standard:
      l.foreground = ToQColor(theme.text().text);
      l.fill = theme.isDark() ? ToQColor(tokens::kWhite.withAlpha(0.1)) : QColor(Qt::white);
      l.outline = ToQColor(theme.text().borderStrong);
      l.outlineWidth = 0.5;
      l.disabledOpacity = 0.45;
      break;
    case KitButton::Kind::danger:
      if (filled) {
        l.foreground = Qt::white;
        l.fill = ToQColor(theme.semantic().bad, enabled ? 1.0 : 0.5);
        l.weight = QFont::Medium;
      } else {
        l.foreground = ToQColor(theme.semantic().bad);
        l.fill = Qt::transparent;
        l.outline = ToQColor(theme.semantic().bad, enabled ? 0.55 : 0.25);
        l.outlineWidth = 0.75;
      }
      break;
  }
  return l;
}

}  // namespace

KitButton::KitButton(Kind kind, const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), symbol_(symbol) {
  setText(title);
  setCursor(Qt::ArrowCursor);
  // Fixed holds the button at sizeHint() in a layout, so a change of content has to be announced
  // with updateGeometry(), as setBusy() does.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KitButton::setFilled(bool filled) {
  filled_ = filled;
  update();
}

void KitButton::setBusy(bool busy) {
  // A repeated call must not make a second spinner, nor retire a null one.
  if (busy == this->busy()) return;
  if (busy) {
    // A child, so it spins on its own timer while the button stays as drawn.
    spinner_ = new SpinnerView(this, kSpinnerSide);
    // Placed before it is shown, so it does not appear in the corner first; if the button then
    // widens, resizeEvent() places it again.
    placeSpinner();
    spinner_->show();
  } else {
    RetireWidget(spinner_);
    // The pointer is the busy state itself: while it is set, busy() is true and room is kept for
    // the spinner.
    spinner_ = nullptr;
  }
  updateGeometry();
  update();
}

void KitButton::placeSpinner() {
  if (!spinner_) return;
  Look l = LookFor(kind_, filled_, isEnabled(), ThemePalette::of(this));
  // Spinner, symbol and title are centred as one group, with the spinner at its left end.
  int contentWidth = QFontMetrics(FontUI(l.weight)).horizontalAdvance(text()) +
                     (symbol_.isEmpty() ? 0 : kIconSize + kSpacing) + kSpinnerSide + kSpinnerSpacing;
  spinner_->move((width() - contentWidth) / 2, (height() - kSpinnerSide) / 2);
}

void KitButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeSpinner();
}

QSize KitButton::sizeHint() const {
  Look l = LookFor(kind_, filled_, isEnabled(), ThemePalette::of(this));
  int width = QFontMetrics(FontUI(l.weight)).horizontalAdvance(text());
  if (!symbol_.isEmpty()) width += kIconSize + kSpacing;
  if (spinner_) width += kSpinnerSide + kSpinnerSpacing;
  return {width + 2 * l.padding, static_cast<int>(tokens::kButtonHeight)};
}

void KitButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // A disabled button takes no part in hit testing.
    setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
    // Weight and padding do not depend on the enabled state, so the size stands and a repaint is
    // enough.
    update();
  }
  QAbstractButton::changeEvent(event);
}

void KitButton::paintEvent(QPaintEvent*) {
  const bool enabled = isEnabled();
  Look l = LookFor(kind_, filled_, enabled, ThemePalette::of(this));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(enabled ? 1.0 : l.disabledOpacity);

  QRectF frame = QRectF(rect());
  const double r = tokens::kRadiusButton;
  if (l.shadow) {
    QPainterPath shadow;
    // Painted first, so that the body covers all but its lower rim: at height 26 the body ends at
    // 25 and the shadow at 26.
    shadow.addRoundedRect(frame.adjusted(0.5, 1.5, -0.5, 0), r, r);
    p.fillPath(shadow, ToQColor(tokens::kAccentBlue, 0.3));
  }
  QPainterPath body;
  body.addRoundedRect(frame.adjusted(0, 0, 0, l.shadow ? -1 : 0), r, r);
  p.fillPath(body, l.fill);
  if (l.outlineWidth > 0) {
    // A stroke runs half to each side of its path, so the path moves in by half the width to stay
    // inside the body: 0.5 wide and inset by 0.25, it covers 0 to 0.5.
    double inset = l.outlineWidth / 2;
    QPainterPath outline;
    outline.addRoundedRect(frame.adjusted(inset, inset, -inset, -inset - (l.shadow ? 1 : 0)), r, r);
    p.strokePath(outline, QPen(l.outline, l.outlineWidth));
  }

  QFont font = FontUI(l.weight);
  QFontMetrics fm(font);
  int contentWidth = fm.horizontalAdvance(text()) + (symbol_.isEmpty() ? 0 : kIconSize + kSpacing) +
                     (spinner_ ? kSpinnerSide + kSpinnerSpacing : 0);
  // At the hinted width this comes to the padding, 14 for primary. x then steps past the spinner
  // and the symbol to where the title starts.
  int x = (width() - contentWidth) / 2;
  if (spinner_) x += kSpinnerSide + kSpinnerSpacing;
  if (!symbol_.isEmpty()) {
    PaintSymbol(p, symbol_, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), l.foreground);
    x += kIconSize + kSpacing;
  }
  p.setFont(font);
  p.setPen(l.foreground);
  DrawKitText(p, QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

KitButton* PrimaryButton(const QString& title, const QString& symbol, QWidget* parent) {
  return new KitButton(KitButton::Kind::primary, title, symbol, parent);
}

KitButton* DefaultButton(const QString& title, const QString& symbol, QWidget* parent) {
  return new KitButton(KitButton::Kind::standard, title, symbol, parent);
}

KitButton* DangerButton(const QString& title, bool filled, const QString& symbol, QWidget* parent) {
  auto* b = new KitButton(KitButton::Kind::danger, title, symbol, parent);
  // Set before a layout first measures the button, because filled danger uses the Medium weight
  // and so may need another width.
  b->setFilled(filled);
  return b;
}

}  // namespace vantorell::menu
