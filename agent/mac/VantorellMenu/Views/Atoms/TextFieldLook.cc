/*
 * Bakes the given theme's colours into one style sheet, so a field keeps them until it is styled
 * again.
 */
#include "VantorellMenu/Views/Atoms/TextFieldLook.h"

#include <QLineEdit>

#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

void StyleTextField(QLineEdit* field, const ThemePalette& theme) {
  // HexArgb keeps a colour's alpha; the plain name() used for the background and the focus border
  // drops it.
  field->setStyleSheet(QString("QLineEdit{background:%1;border:1px solid %2;border-radius:6px;color:%3;"
                               "padding:0 6px}QLineEdit:focus{border:1px solid %4}")
                           .arg(ToQColor(theme.surface().bgRow).name(),
                                ToQColor(theme.text().borderStrong).name(QColor::HexArgb),
                                ToQColor(theme.text().text).name(QColor::HexArgb), ToQColor(tokens::kAccentBlue).name()));
}

}  // namespace vantorell::menu
