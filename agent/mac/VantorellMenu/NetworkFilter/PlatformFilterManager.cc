/*
 * Copies the filter's settings between the configuration folder and the fields inherited from
 * NEFilterManaging. Loading fills those fields from the folder; the caller then changes them in
 * place, and saving sends them as one request to the service. Both directions turn a failure into
 * std::runtime_error carrying the callee's text.
 */
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"

#include <stdexcept>

#include "platform/filter_config/filter_config_service_client.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/filter_config/filter_manager_state.h"

namespace vantorell::menu {

std::string PlatformFilterManager::defaultDir() { return mac::FilterConfigurationStore::DefaultDir(); }

PlatformFilterManager::PlatformFilterManager(std::string dir, std::string serviceSocket)
    : dir_(std::move(dir)),
      serviceSocket_(serviceSocket.empty() ? mac::DefaultFilterConfigServiceSocketPath() : std::move(serviceSocket)) {}

// The throw comes before the first assignment, so a failed read of the manager file leaves the
// fields as the previous load or the caller set them.
void PlatformFilterManager::loadFromPreferences() {
  mac::FilterManagerState state;
  std::string error;
  if (!mac::LoadFilterManagerState(dir_, &state, &error)) throw std::runtime_error(error);
  isEnabled = state.enabled;
  localizedDescription = state.localized_description;
  // Cleared first, so a provider that has gone from the folder since the last load does not linger
  // here.
  providerConfiguration.reset();
  if (!state.provider) return;
  const mac::FilterProviderFields& f = *state.provider;
  FilterProviderConfiguration c;
  c.filterSockets = f.filter_sockets;
  c.filterPackets = f.filter_packets;
  c.organization = f.organization;
  c.filterDataProviderBundleIdentifier = f.data_provider_bundle_identifier;
  c.filterPacketProviderBundleIdentifier = f.packet_provider_bundle_identifier;
  c.serverAddress = f.server_address;
  c.username = f.username;
  c.passwordReference = f.password_reference;
  c.identityReference = f.identity_reference;
  std::map<std::string, mac::FilterConfigurationStore::VendorEntry> values;
  if (mac::FilterConfigurationStore(dir_).ReadVendorMap(&values)) {
    std::map<std::string, VendorValue> vendor;
    for (auto& [key, entry] : values) vendor[key] = VendorValue{entry.is_data, std::move(entry.contents)};
    c.vendorConfiguration = std::move(vendor);
  }
  providerConfiguration = std::move(c);
}

// Sends the whole set of fields, not a difference, so load before changing one value: a vendor key
// missing from the map is missing from the request too.
void PlatformFilterManager::saveToPreferences() {
  mac::FilterConfigurationSave save;
  save.state.enabled = isEnabled;
  save.state.localized_description = localizedDescription;
  if (providerConfiguration) {
    const FilterProviderConfiguration& c = *providerConfiguration;
    // Filled by position: the order must follow the members of FilterProviderFields, since two
    // swapped fields of the same type would still compile.
    save.state.provider = mac::FilterProviderFields{c.filterSockets,
                                                    c.filterPackets,
                                                    c.organization,
                                                    c.filterDataProviderBundleIdentifier,
                                                    c.filterPacketProviderBundleIdentifier,
                                                    c.serverAddress,
                                                    c.username,
                                                    c.passwordReference,
                                                    c.identityReference};
    if (c.vendorConfiguration) {
      for (const auto& [key, value] : *c.vendorConfiguration) save.vendor[key] = {value.isData, value.bytes};
    }
  }
  std::string error;
  if (!mac::SaveThroughFilterConfigService(serviceSocket_, save, &error)) throw std::runtime_error(error);
}

}  // namespace vantorell::menu
