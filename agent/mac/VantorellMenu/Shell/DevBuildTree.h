// Whether the application runs from a development build tree: then it leaves
// the login item, the launch-time status poll, the first run and the setup
// auto-open alone.
#pragma once

#include <string_view>

namespace vantorell::menu {

// Case-sensitive: the path contains "/DerivedData/" or "/derived-ui/".
inline bool IsDevBuildTree(std::string_view bundlePath) {
  return bundlePath.find("/DerivedData/") != std::string_view::npos ||
         bundlePath.find("/derived-ui/") != std::string_view::npos;
}

}  // namespace vantorell::menu
