// What the settings window hands its panes: the one preferences store, the
// status model, the manual update check, the events model (whose operation
// deletes the event history), and the few application actions they start.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace vantorell::menu {

class AuthorizationServices;
class EventRetentionPush;
class EventsViewModel;
class ManualUpdateCheck;
class PreferencesStore;
class StatusViewModel;

struct SettingsServices {
  PreferencesStore* prefs = nullptr;
  StatusViewModel* status = nullptr;
  ManualUpdateCheck* updateCheck = nullptr;
  EventsViewModel* events = nullptr;
  // Sends a retention the user picked; a shorter one with the right.
  EventRetentionPush* retention = nullptr;
  // Where the right comes from; null: the application's installed services.
  std::shared_ptr<AuthorizationServices> authorization;
  // The daemon's socket, for set_update_settings.
  std::string socketPath;
  // The pending update offer follows a changed update-check setting.
  std::function<void()> refreshPendingUpdate;
  // Shown in About; "unknown" when empty.
  QString appVersion;
};

}  // namespace vantorell::menu
