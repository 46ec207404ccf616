/*
 * Stacks two labels in a column and keeps their colours in step with the theme. Construction, a
 * change of parent or palette, and showing the row all go through recolour(), which looks the
 * theme up afresh.
 */
#include "VantorellMenu/Views/Atoms/KeyValueRow.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

KeyValueRow::KeyValueRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), label_(PlainLabel(label.toUpper())), value_(PlainLabel(value)) {
  QFont labelFont = FontLabel();
  labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  label_->setFont(labelFont);
  value_->setFont(FontUI());
  // An empty value still takes its line.
  value_->setMinimumHeight(QFontMetrics(value_->font()).height());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  // Adding the labels to the row's layout makes them its children, so they are freed with it.
  layout->addWidget(label_);
  layout->addWidget(value_);
  recolour();
}

void KeyValueRow::setValue(const QString& value) { value_->setText(value); }
// Gives the capitals on show, not the text passed in: "Path" comes back as "PATH".
QString KeyValueRow::labelText() const { return label_->text(); }
QString KeyValueRow::valueText() const { return value_->text(); }

void KeyValueRow::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  SetTextColour(label_, ToQColor(theme.text().textDim));
  SetTextColour(value_, ToQColor(theme.text().text));
}

void KeyValueRow::changeEvent(QEvent* event) {
  // recolour() changes the labels' palettes, not the row's own, so it does not set off this
  // handler again.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) recolour();
  QWidget::changeEvent(event);
}

void KeyValueRow::showEvent(QShowEvent* event) {
  recolour();
  QWidget::showEvent(event);
}

}  // namespace vantorell::menu
