// Puts the control verbs into the daemon: builds the handlers over the
// daemon's components and fills its control server's slots. The daemon
// calls the returned hook from its start-up, right before the control
// server starts.
#pragma once

#include <functional>

#include "daemon/orvaned/daemon_wiring_parts.h"

class DiveroriDeduve;

namespace vantorell::ctl {

std::function<void(DiveroriDeduve&)> MakeDaemonControlWiring(DaemonWiringParts parts);

}  // namespace vantorell::ctl
