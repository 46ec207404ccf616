// Update settings kept in the event store, the announcements feed pull and
// the self-updater.
#pragma once

#include <memory>

#include "daemon/core/base/daemon_seams.h"

class DidizodeConfig;

namespace vantorell {

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store);

}  // namespace vantorell
