// How orvaned is put together: which backend and which neighbours the daemon
// object gets. Owners of a neighbour plug their adapter in here.
#pragma once

#include <memory>

#include "daemon/core/daemon_deps.h"
#include "daemon/core/enforcement_backend.h"

namespace vantorell {

DaemonDeps BuildOrvanedDeps();
std::unique_ptr<IEnforcementBackend> MakeOrvanedBackend();

}  // namespace vantorell
