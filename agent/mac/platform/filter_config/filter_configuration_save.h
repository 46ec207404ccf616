// One save of the filter configuration: the manager state and, when it has
// provider fields, the whole vendor map. The application builds it, the
// configuration service applies it; between them it travels as one JSON
// object (vendor values base64, so any bytes survive).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/filter_config/filter_configuration_store.h"
#include "platform/filter_config/filter_manager_state.h"

namespace vantorell::mac {

struct FilterConfigurationSave {
  FilterManagerState state;
  // The vendor map to leave behind; ignored (the map is removed) when the
  // state has no provider fields.
  std::map<std::string, FilterConfigurationStore::VendorEntry> vendor;
};

// Writes the save into the folder `dir`: each changed vendor value replaced
// atomically, values no longer in the map removed, then the manager file.
// Every key is checked before anything is written. False with `error`.
bool ApplyFilterConfigurationSave(const std::string& dir, const FilterConfigurationSave& save, std::string* error);

std::string EncodeFilterConfigurationSave(const FilterConfigurationSave& save);
// False with `error` for anything that is not a well-formed save (bad JSON,
// wrong types, bad base64, invalid vendor keys).
bool DecodeFilterConfigurationSave(std::string_view json, FilterConfigurationSave* save, std::string* error);

}  // namespace vantorell::mac
