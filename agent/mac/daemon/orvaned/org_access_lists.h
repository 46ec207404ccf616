// The daemon's process-wide organisation access-control lists behind the
// daemon object's seam.
#pragma once

#include <memory>

#include "daemon/core/base/daemon_seams.h"

namespace vantorell {

std::unique_ptr<IOrgAccessLists> MakeOrgAccessLists();

}  // namespace vantorell
