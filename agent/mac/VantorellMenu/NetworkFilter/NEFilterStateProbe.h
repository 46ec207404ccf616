// The application's headless mode "--probe-netfilter": loads the filter
// manager and prints one JSON line, {"error":…,"hasProviderConfiguration":…,
// "isEnabled":…}, keys in that order. A load that fails or takes longer than
// the time-out prints both booleans false and the reason. Exit status 0.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/NetworkFilter/NEFilterManaging.h"

namespace vantorell::menu {

class NEFilterStateProbe {
 public:
  static constexpr double kTimeoutSeconds = 5.0;

  static std::string encodeJSON(bool isEnabled, bool hasProviderConfiguration,
                                const std::optional<std::string>& error);
  // Loads `manager` on a thread of its own and answers with the line
  // (without its line end). A load still running at the time-out is left
  // behind: the process ends right after.
  static std::string probe(std::shared_ptr<NEFilterManaging> manager, double timeoutSeconds = kTimeoutSeconds);
  // Prints the probe of this platform's manager, flushes and ends the
  // process with status 0.
  [[noreturn]] static void runAndExit();
};

}  // namespace vantorell::menu
