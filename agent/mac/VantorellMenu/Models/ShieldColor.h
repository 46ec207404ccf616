// The colour of the menu-bar shield: red while a denial is unread, white
// while the Mac is protected (the network rules in force enforced by the
// filter too, or none in effect), yellow otherwise: daemon offline, network
// protection lacking, a working mode that does not enforce (learning, or one
// not known), or a status the daemon has answered without for longer than a
// short while (`unreadPastBound`).
#pragma once

#include <optional>
#include <string_view>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/ViewModels/DaemonHealth.h"

namespace vantorell::menu {

enum class ShieldColor { white, yellow, red };

ShieldColor ShieldColorFor(bool unreadDeny, const std::optional<DaemonStatus>& status, DaemonHealth health,
                           bool unreadPastBound = false);

// "white", "yellow", "red": the text form used in image-cache keys and file names.
std::string_view ShieldColorName(ShieldColor color);

}  // namespace vantorell::menu
