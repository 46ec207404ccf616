// The kit's text field: a rounded outline in the strong border colour on the
// row surface, blue while focused. Set again on a scheme switch.
#pragma once

class QLineEdit;

namespace vantorell::menu {

class ThemePalette;

void StyleTextField(QLineEdit* field, const ThemePalette& theme);

}  // namespace vantorell::menu
