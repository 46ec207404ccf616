// What the user chose in the first-run wizard: on/off for the sensitive
// built-in protections, extra locations to block and project folders.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantorell::menu {

// One extra location to block: a resolved absolute path.
struct WizardDeny {
  std::string path;
  bool isFolder = false;
  friend bool operator==(const WizardDeny&, const WizardDeny&) = default;
};

struct WizardChoices {
  // Rule id of a sensitive starter rule -> on/off; without an entry the
  // starter's flag stands.
  std::map<std::string, bool> catalogEnabled;
  std::vector<WizardDeny> addedDenies;         // in the order added
  std::vector<std::string> projectFolders;     // resolved absolute paths, in the order added
  friend bool operator==(const WizardChoices&, const WizardChoices&) = default;
};

// The starter's built-in protections of sensitive home-folder locations.
inline constexpr const char* kSensitiveGroup = "sensitive-home-dirs";

}  // namespace vantorell::menu
