// How orvaned is put together: which backend and which neighbours the daemon
// object gets. Every adapter to a neighbour is plugged in here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/daemon_deps.h"
#include "daemon/orvaned/applist_wiring.h"

namespace vantorell {

// `applist` replaces platform pieces of the policy side, `break_glass_wall_clock`
// the system clock a break-glass pause's expiry is read on (test builds only).
DaemonDeps BuildOrvanedDeps(applist::AppListWiring::Options applist = {},
                            std::function<int64_t()> break_glass_wall_clock = {});
std::unique_ptr<IEnforcementBackend> MakeOrvanedBackend();

}  // namespace vantorell
