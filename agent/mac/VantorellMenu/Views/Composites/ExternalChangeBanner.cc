/*
 * Builds a one-row notice from an advisory: an icon, a wrapping message and two buttons that run
 * the callbacks given to the constructor. The text is set once, so another advisory needs another
 * banner. Only the colours change later: recolour() resets the label's, while paintEvent() looks
 * the theme up at each paint.
 */
#include "VantorellMenu/Views/Composites/ExternalChangeBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "VantorellMenu/Models/PolicyToolSentences.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {

ExternalChangeBanner::ExternalChangeBanner(const ExternalChangeAdvisory& advisory,
                                           std::function<void()> onViewLiveChanges, std::function<void()> onDismiss,
                                           QWidget* parent)
    : QWidget(parent), advisory_(advisory) {
  setObjectName(QStringLiteral("externalChangeBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), ToQColor(tokens::kAccentBlue), 13, this));
  message_ = PlainLabel(QString::fromStdString(ExternalChangeMessage(advisory)), this);
  message_->setFont(FontSmall());
  recolour();
  message_->setWordWrap(true);
  // Measured with the label's font, so setFont() has to come first: a line spacing of 14 gives 14
  // * 2 + 2 = 30 pixels.
  message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 2 + 2);  // two lines at most
  row->addWidget(message_, 1);
  view_ = DefaultButton(QStringLiteral("View live changes"), {}, this);
  dismiss_ = DefaultButton(QStringLiteral("Keep editing"), {}, this);
  row->addWidget(view_);
  row->addWidget(dismiss_);
  // Each lambda holds its own copy of the callback, and an empty callback makes the click do
  // nothing.
  connect(view_, &QAbstractButton::clicked, this, [onViewLiveChanges] {
    if (onViewLiveChanges) onViewLiveChanges();
  });
  connect(dismiss_, &QAbstractButton::clicked, this, [onDismiss] {
    if (onDismiss) onDismiss();
  });
}

QString ExternalChangeBanner::message() const { return message_->text(); }

void ExternalChangeBanner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The label keeps the colour it was given, unlike the painted parts, so it has to be set again
  // here.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void ExternalChangeBanner::recolour() { SetTextColour(message_, ToQColor(ThemePalette::of(this).text().text)); }

void ExternalChangeBanner::paintEvent(QPaintEvent*) {
  ThemePalette theme = ThemePalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), ToQColor(tokens::kAccentBlue, 0.08));
  p.fillRect(BottomHairline(this), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
