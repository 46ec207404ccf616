// Sends both daemon update settings off the GUI thread and lets the store
// judge the reply on it, then refreshes the status so the switches show what
// the daemon now reports. `done` runs on the GUI thread; nothing when `owner`
// is gone.
#pragma once

#include <functional>
#include <string>

#include "VantorellMenu/Preferences/PreferencesStore.h"

class QObject;

namespace vantorell::menu {

class StatusViewModel;

void WriteUpdateSettingsInBackground(QObject* owner, PreferencesStore& prefs, StatusViewModel& status,
                                     const std::string& socketPath, bool updateCheck, bool usagePing,
                                     UpdateSettingsSwitch changed, std::function<void()> done);

}  // namespace vantorell::menu
