// The network filter's configuration as the application sees it, and the
// seam over the platform's filter manager: the first run, the relay and the
// probe work on this interface, tests on a substitute. Load and save throw
// std::exception whose what() describes the failure.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vantorell::menu {

struct VendorValue {
  bool isData = true;  // a byte string; else a text value
  std::string bytes;
  friend bool operator==(const VendorValue&, const VendorValue&) = default;
};

struct FilterProviderConfiguration {
  bool filterSockets = false;
  bool filterPackets = false;
  std::optional<std::string> organization;
  std::optional<std::string> filterDataProviderBundleIdentifier;
  std::optional<std::string> filterPacketProviderBundleIdentifier;
  std::optional<std::string> serverAddress;
  std::optional<std::string> username;
  std::optional<std::string> passwordReference;
  std::optional<std::string> identityReference;
  std::optional<std::map<std::string, VendorValue>> vendorConfiguration;
  friend bool operator==(const FilterProviderConfiguration&, const FilterProviderConfiguration&) = default;
};

class NEFilterManaging {
 public:
  virtual ~NEFilterManaging() = default;
  virtual void loadFromPreferences() = 0;
  virtual void saveToPreferences() = 0;

  // The in-memory state that load fills and save writes.
  bool isEnabled = false;
  std::optional<FilterProviderConfiguration> providerConfiguration;
  std::optional<std::string> localizedDescription;
};

}  // namespace vantorell::menu
