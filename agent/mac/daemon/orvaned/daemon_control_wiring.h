// Puts the control verbs into the daemon: builds the handlers over the
// daemon's components and fills its control server's slots. The daemon
// calls the returned hook from its start-up, right before the control
// server starts.
#pragma once

#include <functional>

class DiveroriDeduve;
class DidizodeConfig;
class EventWriter;

namespace vantorell::applist {
class AppListWiring;
}

namespace vantorell::ctl {

struct DaemonControlParts {
  applist::AppListWiring* applist = nullptr;     // null: no policy side
  DidizodeConfig* event_store = nullptr;          // null: no store
  std::function<EventWriter*()> event_writer;     // null: no writer
};

std::function<void(DiveroriDeduve&)> MakeDaemonControlWiring(DaemonControlParts parts);

}  // namespace vantorell::ctl
