// Performs the action of one setup checklist row: what its GrantKind says,
// through the application's services. The setup window calls it from the
// row's button; the services are plain callbacks so tests count them.
#pragma once

#include <functional>
#include <string>

#include "VantorellMenu/Onboarding/SetupState.h"

namespace vantorell::menu {

struct SetupGrantServices {
  std::function<void()> requestActivation;         // SystemExtensionState::requestActivation
  std::function<void()> runFirstRunAndStartRelay;  // the network filter's first run, then the relay
  // Opens a System Settings deep link; false when nothing could open it
  // (always on this platform: the setup window then says where to go).
  std::function<bool(const std::string& url)> openURL;
};

// Does nothing for a row without a grant. Submitting the activation or
// starting the first run also opens the row's settings pane. Returns whether
// a pane was opened.
bool PerformSetupGrant(const SetupStep& step, const SetupGrantServices& services);

}  // namespace vantorell::menu
