#include "VantorellMenu/Models/ShieldColor.h"

#include "VantorellMenu/Models/ProtectionState.h"

namespace vantorell::menu {

ShieldColor ShieldColorFor(bool unreadDeny, const std::optional<DaemonStatus>& status, DaemonHealth health) {
  if (unreadDeny) return ShieldColor::red;
  if (ProtectionState::derive(status, health).isProtected()) return ShieldColor::white;
  return ShieldColor::yellow;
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
