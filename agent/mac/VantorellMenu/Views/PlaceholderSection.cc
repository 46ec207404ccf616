/*
 * Builds a bare column with a section's name above its tip and keeps both labels in the current
 * theme's colours. The constructor lays the labels out once; later palette or parent changes only
 * run the recolouring again.
 */
#include "VantorellMenu/Views/PlaceholderSection.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

PlaceholderSection::PlaceholderSection(MainSection section, QWidget* parent) : QWidget(parent), section_(section) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(6);
  // A string_view need not end in a null, so its length is passed along with the pointer, here and
  // for the tip.
  std::string_view label = Label(section);
  title_ = PlainLabel(QString::fromUtf8(label.data(), static_cast<int>(label.size())), this);
  title_->setObjectName(QStringLiteral("sectionTitle"));
  title_->setFont(SystemFont(17, QFont::DemiBold));
  column->addWidget(title_);
  std::string_view body = TipFor(section).body;
  text_ = PlainLabel(QString::fromUtf8(body.data(), static_cast<int>(body.size())), this);
  text_->setFont(FontSmall());
  text_->setWordWrap(true);
  column->addWidget(text_);
  column->addStretch(1);
  recolour();
}

void PlaceholderSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme is looked up from this widget, so a new parent can change it just as a new palette
  // can.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void PlaceholderSection::recolour() {
  if (!title_ || !text_) return;  // still being built
  const ThemePalette theme = ThemePalette::of(this);
  SetTextColour(title_, ToQColor(theme.text().text));
  SetTextColour(text_, ToQColor(theme.text().textDim));
}

}  // namespace vantorell::menu
