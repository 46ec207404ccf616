/*
 * Supplies the small widgets the onboarding pages are put together from: text styles, a card with
 * divided rows, a checkbox, a text button and a list of refusals. The functions return widgets
 * without a parent, so the caller must add them to a layout or otherwise own them. Colours are
 * taken from the theme passed in.
 */
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractButton>
#include <QVBoxLayout>

#include "VantorellMenu/Views/Atoms/LinkButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

QLabel* OnboardingText(const QString& text, const QFont& font, const QColor& colour) {
  QLabel* label = PlainLabel(text, font, colour);
  label->setWordWrap(true);
  return label;
}

QLabel* OnboardingTitle(const QString& text, const ThemePalette& theme) {
  QLabel* label = OnboardingText(text, SystemFont(20, QFont::DemiBold), ToQColor(theme.text().text));
  label->setObjectName(QStringLiteral("onboardingTitle"));
  return label;
}

QLabel* OnboardingLead(const QString& text, const ThemePalette& theme) {
  return OnboardingText(text, FontUI(), ToQColor(theme.text().textDim));
}

QWidget* OnboardingRowDivider(const ThemePalette& theme) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("onboardingRowDivider"));
  line->setFixedHeight(1);
  // A plain widget paints no background by default; without this the palette colour set below
  // wouldn't show.
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, ToQColor(theme.text().border));
  line->setPalette(pal);
  return line;
}

OnboardingCard::OnboardingCard(const ThemePalette& theme, QWidget* parent)
    : QFrame(parent), theme_(theme), rows_(new QVBoxLayout(this)) {
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Puts the divider before each row except the first, so three rows get two dividers and the card
// never ends in one.
void OnboardingCard::addRow(QWidget* row) {
  if (rows_->count() > 0) rows_->addWidget(OnboardingRowDivider(theme_));
  rows_->addWidget(row);
}

void OnboardingCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half of the 0.5 pen, so the outline falls inside the widget and isn't clipped at the
  // edges.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
  p.fillPath(shape, ToQColor(theme_.surface().bgRow));
  p.strokePath(shape, QPen(ToQColor(theme_.text().border), 0.5));
}

OnboardingCheckbox::OnboardingCheckbox(bool on, const ThemePalette& theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme) {
  setCheckable(true);
  setChecked(on);
  setCursor(Qt::PointingHandCursor);
  // Reachable with Tab, but a click doesn't take the focus.
  setFocusPolicy(Qt::TabFocus);
}

QString OnboardingCheckbox::symbolName() const {
  return isChecked() ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
}

void OnboardingCheckbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = isChecked() ? ToQColor(tokens::kAccentBlue) : ToQColor(theme_.text().textDim);
  // Centres a 16 by 16 symbol: in a box 24 wide it starts at x 4.
  const QRectF square((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16);
  PaintSymbol(p, symbolName(), square, colour);
}

// An empty spokenLabel falls back to the title. A fuller one tells apart buttons that look alike,
// such as several Remove buttons.
QAbstractButton* OnboardingTextButton(const QString& title, const QString& spokenLabel, std::function<void()> action) {
  QAbstractButton* button = LinkButton(title, FontSmall());
  button->setAccessibleName(spokenLabel.isEmpty() ? title : spokenLabel);
  // The button is also the connection's context, so the stored action goes away with it. Whatever
  // the action captures must live as long as the button.
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

// Makes one wrapped line per reason, in the order given. An empty list still yields a box, so a
// caller that wants no gap has to skip the call.
QWidget* OnboardingRefusals(const QStringList& reasons, const ThemePalette& theme) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("onboardingRefusals"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  for (const QString& reason : reasons) {
    column->addWidget(OnboardingText(reason, FontSmall(), ToQColor(theme.semantic().bad)));
  }
  return box;
}

}  // namespace vantorell::menu
