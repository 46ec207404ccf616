// The filter manager of this platform: the configuration folder's manager
// file (switch, display name, provider fields) and its vendor map. A load
// reads both; a save writes the vendor values, drops the ones no longer in
// the map, then replaces the manager file.
#pragma once

#include <string>

#include "VantorellMenu/NetworkFilter/NEFilterManaging.h"

namespace vantorell::menu {

class PlatformFilterManager final : public NEFilterManaging {
 public:
  // The folder the filter polls ("/Library/Preferences/Orvane/NetworkFilter"
  // under VANTORELL_ROOT).
  static std::string defaultDir();

  explicit PlatformFilterManager(std::string dir) : dir_(std::move(dir)) {}
  void loadFromPreferences() override;
  void saveToPreferences() override;

 private:
  std::string dir_;
};

}  // namespace vantorell::menu
