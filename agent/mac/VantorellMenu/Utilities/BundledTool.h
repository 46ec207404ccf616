// Where the application finds the platform's stand-in tools: they ship
// beside its executable.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::menu {

// The tool `name` in the folder of the running executable.
std::string BundledToolPath(std::string_view name);

}  // namespace vantorell::menu
