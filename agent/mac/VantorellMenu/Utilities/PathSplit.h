// A path cut into its folder part (dimmed in lists) and its last component
// (kept whole as long as possible).
#pragma once

#include <string>
#include <string_view>

namespace vantorell::menu {

struct PathParts {
  std::string dir;   // up to and including the last "/"; may be empty
  std::string base;  // after it
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

// No "/", or a path ending in "/": the whole path is the base.
PathParts SplitPath(std::string_view path);

}  // namespace vantorell::menu
