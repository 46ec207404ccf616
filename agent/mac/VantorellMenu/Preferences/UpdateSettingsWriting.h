// How the settings panes write the daemon's update settings.
#pragma once

#include "VantorellMenu/CtlClient/CtlReplies.h"

namespace vantorell::menu {

class UpdateSettingsWriting {
 public:
  virtual ~UpdateSettingsWriting() = default;
  virtual UpdateSettingsReply setUpdateSettings(bool updateCheck, bool usagePing) = 0;
};

}  // namespace vantorell::menu
