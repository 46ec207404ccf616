#include "VantorellMenu/Models/ShieldColor.h"

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/StatusNotices.h"

namespace vantorell::menu {

ShieldColor ShieldColorFor(bool unreadDeny, const std::optional<DaemonStatus>& status, DaemonHealth health,
                           bool unreadPastBound) {
  if (unreadDeny) return ShieldColor::red;
  if (health == DaemonHealth::degraded && unreadPastBound) return ShieldColor::yellow;
  if (!ProtectionState::derive(status, health).isProtected()) return ShieldColor::yellow;
  if (status && NetworkProtectionLacking(*status)) return ShieldColor::yellow;
  // Only working mode 1 refuses what the rules deny: learning, or a mode
  // this version does not know, records it and lets it happen.
  if (status && status->workingMode != 1) return ShieldColor::yellow;
  return ShieldColor::white;
}

std::string_view ShieldColorName(ShieldColor color) {
  switch (color) {
    case ShieldColor::white: return "white";
    case ShieldColor::yellow: return "yellow";
    case ShieldColor::red: break;
  }
  return "red";
}

}  // namespace vantorell::menu
