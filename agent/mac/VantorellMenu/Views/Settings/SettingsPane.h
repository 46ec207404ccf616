// The settings window's panes in sidebar order, with their titles and symbols.
#pragma once

#include <QString>

#include <array>

namespace vantorell::menu {

enum class SettingsPane { appearance, general, breakglass, privacy, about };

inline constexpr std::array<SettingsPane, 5> kSettingsPanes{SettingsPane::appearance, SettingsPane::general,
                                                            SettingsPane::breakglass, SettingsPane::privacy,
                                                            SettingsPane::about};

QString SettingsPaneTitle(SettingsPane pane);
QString SettingsPaneSymbol(SettingsPane pane);

}  // namespace vantorell::menu
