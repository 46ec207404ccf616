// What the network filter's configuration must look like: built, recognised
// as ours, compared, created or repaired before activation, switched on
// after it, and a foreign enabled filter switched off. Stateless.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "VantorellMenu/NetworkFilter/NEFilterManaging.h"

namespace vantorell::menu {

class NEFilterSetup {
 public:
  static constexpr char kProviderBundleIdentifier[] = "com.brantova.orvane.netfilter";
  static constexpr char kOrganization[] = "Brantova";
  static constexpr char kLocalizedDescription[] = "Orvane AI Agent Network Filter";
  static constexpr char kCompiledStateKey[] = "compiled_state";

  class ConfigurationNotOrvanes : public std::runtime_error {
   public:
    ConfigurationNotOrvanes() : std::runtime_error("The network filter configuration is missing or isn't Orvane's") {}
  };

  static FilterProviderConfiguration desiredConfiguration(std::string_view compiledState);
  static bool isOrvanes(const std::optional<FilterProviderConfiguration>& configuration);
  // Equal bytes, or the same JSON objects once the top-level "version" is
  // set aside. Never fails: unreadable JSON is not the same.
  static bool sameCompiledState(std::string_view a, std::string_view b);
  // The manager's in-memory state only; does not load.
  static bool matchesDesired(const NEFilterManaging& manager, std::string_view compiledState);
  // Why the loaded state is not a filter of ours that is switched on (a
  // sentence for the user); none while it is. Does not load.
  static std::optional<std::string> offReason(const NEFilterManaging& manager);
  static constexpr char kSwitchedOff[] = "The network filter is switched off";
  // A saved configuration that does not read, in the user's words (what
  // did not read goes to the log).
  static constexpr char kConfigurationUnreadable[] = "Orvane couldn't read the network filter's configuration.";

  static void preflightDisableLegacyFilter(NEFilterManaging& manager);
  // A saved configuration that can't be read is replaced: it is ours to
  // write, and keeping it would fail every run (a save's failure still
  // throws).
  static void prepareNEFilterForActivation(std::string_view initialCompiledState, NEFilterManaging& manager);
  // Throws ConfigurationNotOrvanes for a missing or foreign configuration.
  static void enableNEFilter(NEFilterManaging& manager);
};

}  // namespace vantorell::menu
