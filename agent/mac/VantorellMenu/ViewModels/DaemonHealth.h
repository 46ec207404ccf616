// The status view model's judgement of the daemon. The status view model
// itself comes with the application shell.
#pragma once

namespace vantorell::menu {

enum class DaemonHealth { healthy, degraded, offline };

}  // namespace vantorell::menu
