/*
 * Writes the application's network filter configuration and switches it on, working through the
 * manager's cycle of load, change in memory and save. prepareNEFilterForActivation puts the wanted
 * configuration in place, and enableNEFilter turns it on afterwards, refusing one that isn't the
 * application's. preflightDisableLegacyFilter only switches off a foreign filter. isOrvanes
 * settles ownership for all of them by the data provider's bundle identifier. Each step saves only
 * when it has something to change.
 */
#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"

#include <rapidjson/document.h>

#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu {
namespace {

// The top-level object without its "version"; false when the bytes are not
// a JSON object.
bool ParseWithoutVersion(std::string_view bytes, rapidjson::Document* doc) {
  doc->Parse(bytes.data(), bytes.size());
  if (doc->HasParseError() || !doc->IsObject()) return false;
  doc->RemoveMember("version");
  return true;
}

}  // namespace

FilterProviderConfiguration NEFilterSetup::desiredConfiguration(std::string_view compiledState) {
  FilterProviderConfiguration c;
  c.filterSockets = true;
  c.filterPackets = false;
  c.organization = kOrganization;
  c.filterDataProviderBundleIdentifier = kProviderBundleIdentifier;
  c.vendorConfiguration = std::map<std::string, VendorValue>{
      {kCompiledStateKey, VendorValue{true, std::string(compiledState)}}};
  return c;
}

// Judges the state in memory without loading it, so the caller has to load first. Ownership comes
// before the switch: a foreign configuration that is also off gives the ownership reason.
std::optional<std::string> NEFilterSetup::offReason(const NEFilterManaging& manager) {
  if (!isOrvanes(manager.providerConfiguration)) return std::string(ConfigurationNotOrvanes().what());
  if (!manager.isEnabled) return std::string(kSwitchedOff);
  return std::nullopt;
}

bool NEFilterSetup::isOrvanes(const std::optional<FilterProviderConfiguration>& configuration) {
  return configuration && configuration->filterDataProviderBundleIdentifier &&
         *configuration->filterDataProviderBundleIdentifier == kProviderBundleIdentifier;
}

bool NEFilterSetup::sameCompiledState(std::string_view a, std::string_view b) {
  // Identical bytes match without parsing, even when they aren't JSON.
  if (a == b) return true;
  rapidjson::Document left, right;
  if (!ParseWithoutVersion(a, &left) || !ParseWithoutVersion(b, &right)) return false;
  // Member order doesn't count in this comparison, so {"version":4,"a":1} and {"a":1,"version":5}
  // are the same state.
  return left == right;
}

// Mirrors desiredConfiguration field by field. A field added there needs its check here, or
// prepareNEFilterForActivation would take an outdated configuration for current and not save.
// isEnabled is left out on purpose of the match: it says nothing about the switch.
bool NEFilterSetup::matchesDesired(const NEFilterManaging& manager, std::string_view compiledState) {
  const auto& c = manager.providerConfiguration;
  if (!isOrvanes(c)) return false;
  if (c->filterPacketProviderBundleIdentifier) return false;
  if (!c->filterSockets || c->filterPackets) return false;
  if (!c->organization || *c->organization != kOrganization) return false;
  if (c->serverAddress || c->username) return false;
  if (c->passwordReference || c->identityReference) return false;
  if (!c->vendorConfiguration || c->vendorConfiguration->size() != 1) return false;
  const auto it = c->vendorConfiguration->find(kCompiledStateKey);
  if (it == c->vendorConfiguration->end() || !it->second.isData) return false;
  if (!sameCompiledState(it->second.bytes, compiledState)) return false;
  return manager.localizedDescription && *manager.localizedDescription == kLocalizedDescription;
}

void NEFilterSetup::preflightDisableLegacyFilter(NEFilterManaging& manager) {
  manager.loadFromPreferences();
  // A missing configuration counts as foreign too. Only the switch changes; the foreign settings
  // stay as they were.
  if (manager.isEnabled && !isOrvanes(manager.providerConfiguration)) {
    manager.isEnabled = false;
    manager.saveToPreferences();
  }
}

void NEFilterSetup::prepareNEFilterForActivation(std::string_view initialCompiledState, NEFilterManaging& manager) {
  try {
    manager.loadFromPreferences();
  } catch (const std::exception& e) {
    // The configuration is the application's own: one that no longer reads
    // is replaced whole, switched off until enabled after the activation.
    AppLog("NEFilterSetup: the network filter configuration could not be read (%s); it is replaced", e.what());
    manager.isEnabled = false;
    manager.providerConfiguration.reset();
    manager.localizedDescription.reset();
  }
  if (matchesDesired(manager, initialCompiledState)) return;
  // Has to be read before the next line, after which the configuration is the application's in any
  // case.
  const bool wasOurs = isOrvanes(manager.providerConfiguration);
  manager.providerConfiguration = desiredConfiguration(initialCompiledState);
  manager.localizedDescription = kLocalizedDescription;
  // An own filter keeps its switch while its state is updated; one taken over from elsewhere, or
  // newly made, stays off until enableNEFilter.
  if (!wasOurs) manager.isEnabled = false;
  manager.saveToPreferences();
}

void NEFilterSetup::enableNEFilter(NEFilterManaging& manager) {
  // Loads afresh so that the ownership check and the save work on what is stored now, not on what
  // an earlier step left in memory.
  manager.loadFromPreferences();
  if (!isOrvanes(manager.providerConfiguration)) throw ConfigurationNotOrvanes();
  if (manager.isEnabled) return;
  manager.isEnabled = true;
  manager.saveToPreferences();
}

}  // namespace vantorell::menu
