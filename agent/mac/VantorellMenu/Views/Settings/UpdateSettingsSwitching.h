// Sends both daemon update settings off the GUI thread and lets the store
// judge the reply on it, then refreshes the status so the switches show what
// the daemon now reports, also when the pane that asked has gone meanwhile.
// `done` runs on the GUI thread; a caller that may go first guards it.
#pragma once

#include <functional>
#include <string>

#include "VantorellMenu/Preferences/PreferencesStore.h"

namespace vantorell::menu {

class StatusViewModel;

void WriteUpdateSettingsInBackground(PreferencesStore& prefs, StatusViewModel& status, const std::string& socketPath,
                                     bool updateCheck, bool usagePing, UpdateSettingsSwitch changed,
                                     std::function<void()> done);

}  // namespace vantorell::menu
