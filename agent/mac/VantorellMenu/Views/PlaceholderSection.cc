#include "VantorellMenu/Views/PlaceholderSection.h"

#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

PlaceholderSection::PlaceholderSection(MainSection section, QWidget* parent) : QWidget(parent), section_(section) {
  ThemePalette theme = ThemePalette::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(6);
  std::string_view label = Label(section);
  QLabel* title = PlainLabel(QString::fromUtf8(label.data(), static_cast<int>(label.size())), this);
  title->setFont(SystemFont(17, QFont::DemiBold));
  SetTextColour(title, ToQColor(theme.text().text));
  column->addWidget(title);
  std::string_view body = TipFor(section).body;
  QLabel* text = PlainLabel(QString::fromUtf8(body.data(), static_cast<int>(body.size())), this);
  text->setFont(FontSmall());
  text->setWordWrap(true);
  SetTextColour(text, ToQColor(theme.text().textDim));
  column->addWidget(text);
  column->addStretch(1);
}

}  // namespace vantorell::menu
