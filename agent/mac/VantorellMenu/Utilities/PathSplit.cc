/*
 * Cuts at the last slash; dir followed by base always gives the path back: "/etc/hosts" becomes
 * "/etc/" and "hosts".
 */
#include "VantorellMenu/Utilities/PathSplit.h"

namespace vantorell::menu {

PathParts SplitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return {{}, std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

}  // namespace vantorell::menu
