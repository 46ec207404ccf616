// How orvaned is put together: which backend and which neighbours the daemon
// object gets. Every adapter to a neighbour is plugged in here.
#pragma once

#include <memory>

#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/daemon_deps.h"
#include "daemon/orvaned/applist_wiring.h"

namespace vantorell {

// `applist` replaces platform pieces of the policy side (test builds only).
DaemonDeps BuildOrvanedDeps(applist::AppListWiring::Options applist = {});
std::unique_ptr<IEnforcementBackend> MakeOrvanedBackend();

}  // namespace vantorell
