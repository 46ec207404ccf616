// Update settings kept in the event store and the self-updater; the feed
// client is not part of this build yet (PullFeed reports that).
#pragma once

#include <memory>

#include "daemon/core/base/daemon_seams.h"

class DidizodeConfig;

namespace vantorell {

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store);

}  // namespace vantorell
