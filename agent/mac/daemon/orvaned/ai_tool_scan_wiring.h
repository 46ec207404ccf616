// The AI-tools scan behind the daemon's seam: the scanner's scheduler with
// the full default scan, started once at the end of Init and released by the
// daemon's first successful sync.
#pragma once

#include <memory>

#include "daemon/core/base/daemon_seams.h"

namespace vantorell {

std::unique_ptr<IAiToolScan> MakeAiToolScan();

}  // namespace vantorell
