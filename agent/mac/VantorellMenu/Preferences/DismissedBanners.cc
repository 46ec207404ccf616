/*
 * Reads the list from the store on every call, so no second copy can go stale.
 */
#include "VantorellMenu/Preferences/DismissedBanners.h"

#include <algorithm>
#include <vector>

#include "VantorellMenu/Preferences/PreferencesStore.h"

namespace vantorell::menu {

bool DismissedBanners::isDismissed(const std::string& id) const {
  const auto ids = defaults_.textList(kKey).value_or(std::vector<std::string>{});
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void DismissedBanners::dismiss(const std::string& id) {
  auto ids = defaults_.textList(kKey).value_or(std::vector<std::string>{});
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  // Writes the whole list back; a stored value of another type was read as empty and is replaced
  // here.
  defaults_.setTextList(kKey, ids);
}

}  // namespace vantorell::menu
