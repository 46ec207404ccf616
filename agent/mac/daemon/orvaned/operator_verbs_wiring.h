// Break glass, the enforce-query socket and the status / policy_dump / diag
// replies, plugged into the daemon's dependency bundle.
#pragma once

#include "daemon/core/daemon_deps.h"
#include "daemon/orvaned/daemon_wiring_parts.h"

namespace vantorell {

// Creates the break-glass controller and the enforce-query server in `deps`
// (break_glass_active, stop_break_glass, enforce_server) and chains a hook
// after deps.wire_control that fills the status, policy_dump, diag and
// break-glass slots and gives the enforce-query server its verdict function
// and event sink.
void PlugOperatorVerbs(DaemonDeps& deps, DaemonWiringParts parts);

}  // namespace vantorell
