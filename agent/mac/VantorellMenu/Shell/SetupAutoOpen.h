// The launch-time decision whether to open the setup window by itself, and
// which surface a reopen brings up. Pure.
#pragma once

#include <string_view>

namespace vantorell::menu::SetupAutoOpen {

// Resolved once the extension is known to be failed or not activated, or the
// wait timed out.
inline bool isResolved(bool seFailedOrNotActivated, bool timedOut) { return seFailedOrNotActivated || timedOut; }

inline bool shouldAutoOpen(bool resolved, bool gateOpen, bool alreadyAutoOpened) {
  return resolved && !gateOpen && !alreadyAutoOpened;
}

enum class ReopenTarget { setupWindow, mainWindow, popover };

inline ReopenTarget reopenTarget(bool gateOpen, bool canOpenMain) {
  if (!gateOpen) return ReopenTarget::setupWindow;
  return canOpenMain ? ReopenTarget::mainWindow : ReopenTarget::popover;
}

}  // namespace vantorell::menu::SetupAutoOpen
