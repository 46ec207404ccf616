// orvaned's main: command line, configuration, edition rules, signals,
// logger, lock, the daemon object's Init/Run and the exit status.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "daemon/core/agent_settings.h"
#include "daemon/core/daemon_deps.h"
#include "daemon/core/base/enforcement_backend.h"

namespace vantorell {

struct OrvanedHooks {
  // The enforcement backend handed to the daemon object.
  std::function<std::unique_ptr<IEnforcementBackend>()> make_backend;
  // The daemon's dependency bundle.
  std::function<DaemonDeps()> make_deps;
  // The observe-only diagnostic run, with the configuration's message
  // sources of the Endpoint Security stand-in; returns the exit status.
  std::function<int(const std::string& mute_basename, const std::string& es_simulator_socket,
                    bool es_process_events)>
      run_observe_only;
  // Applied to the start-up agent settings after the edition defaults
  // (test builds only).
  std::function<void(AgentSettings&)> adjust_settings;
};

int OrvanedMain(int argc, char** argv, const OrvanedHooks& hooks);

}  // namespace vantorell
