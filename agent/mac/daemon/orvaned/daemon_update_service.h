// Update settings kept in the event store; the feed client and the updater
// are not part of this build yet (PullFeed reports that, the updater calls
// do nothing).
#pragma once

#include <memory>

#include "daemon/core/base/daemon_seams.h"

class DidizodeConfig;

namespace vantorell {

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store);

}  // namespace vantorell
