// The filter manager's own settings beside the vendor map: whether the
// configuration is switched on, its display name and the provider fields.
// One JSON file, "<dir>/manager.json", replaced atomically (0644); the
// vendor values stay where the filter polls them (FilterConfigurationStore).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::mac {

struct FilterProviderFields {
  bool filter_sockets = false;
  bool filter_packets = false;
  std::optional<std::string> organization;
  std::optional<std::string> data_provider_bundle_identifier;
  std::optional<std::string> packet_provider_bundle_identifier;
  std::optional<std::string> server_address;
  std::optional<std::string> username;
  std::optional<std::string> password_reference;
  std::optional<std::string> identity_reference;
};

struct FilterManagerState {
  bool enabled = false;
  std::optional<std::string> localized_description;
  std::optional<FilterProviderFields> provider;  // none: never saved
};

// The manager file of the configuration folder `dir`.
std::string FilterManagerStatePath(const std::string& dir);

// A missing file is the empty state (true). False with `error` when the file
// can't be read or is not a manager state.
bool LoadFilterManagerState(const std::string& dir, FilterManagerState* state, std::string* error);
bool SaveFilterManagerState(const std::string& dir, const FilterManagerState& state, std::string* error);

// The state as the manager file holds it (one JSON object), and back.
std::string FilterManagerStateJson(const FilterManagerState& state);
bool ParseFilterManagerState(std::string_view json, FilterManagerState* state, std::string* error);

}  // namespace vantorell::mac
