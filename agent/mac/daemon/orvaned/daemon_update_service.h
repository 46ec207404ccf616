// Update settings kept in the event store and the announcements feed pull;
// the updater is not part of this build yet (its calls do nothing).
#pragma once

#include <memory>

#include "daemon/core/base/daemon_seams.h"

class DidizodeConfig;

namespace vantorell {

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store);

}  // namespace vantorell
