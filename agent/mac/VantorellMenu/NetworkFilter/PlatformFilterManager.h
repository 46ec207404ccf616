// The filter manager of this platform: the configuration folder's manager
// file (switch, display name, provider fields) and its vendor map. A load
// reads both from the folder; the folder is root's, so a save goes to the
// filter configuration service, which writes the vendor values, drops the
// ones no longer in the map, then replaces the manager file.
#pragma once

#include <string>

#include "VantorellMenu/NetworkFilter/NEFilterManaging.h"

namespace vantorell::menu {

class PlatformFilterManager final : public NEFilterManaging {
 public:
  // The folder the filter polls ("/Library/Preferences/Orvane/NetworkFilter"
  // under VANTORELL_ROOT).
  static std::string defaultDir();

  // `serviceSocket`: the filter configuration service's socket (empty: its
  // built-in place under VANTORELL_ROOT).
  explicit PlatformFilterManager(std::string dir, std::string serviceSocket = std::string());
  void loadFromPreferences() override;
  void saveToPreferences() override;

 private:
  std::string dir_;
  std::string serviceSocket_;
};

}  // namespace vantorell::menu
