// The daemon's event store over the real SQLite store and its writer.
#pragma once

#include <memory>

#include "daemon/core/base/daemon_store_seam.h"

class DidizodeConfig;
class EventWriter;

namespace vantorell {

// The SQLite store behind the returned object is reachable through `raw` for
// other adapters that share it (it lives as long as the returned object).
std::unique_ptr<IDaemonEventStore> MakeDaemonEventStore(DidizodeConfig** raw = nullptr);

// The event writer of a store made by MakeDaemonEventStore (null before
// CreateWriter, or for any other store).
EventWriter* DaemonEventWriter(IDaemonEventStore& store);

}  // namespace vantorell
