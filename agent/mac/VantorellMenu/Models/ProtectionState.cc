#include "VantorellMenu/Models/ProtectionState.h"

namespace vantorell::menu {

ProtectionState ProtectionState::derive(const std::optional<DaemonStatus>& status, DaemonHealth health) {
  if (!status || health == DaemonHealth::offline) return {};
  if (!status->enforcementActive) {
    // An older daemon says nothing about enforcement: trust a healthy answer only.
    if (health == DaemonHealth::healthy) return {Kind::protectedNow, std::nullopt};
    return {};
  }
  if (*status->enforcementActive) return {Kind::protectedNow, std::nullopt};
  return {Kind::notProtected, status->setupState};
}

}  // namespace vantorell::menu
