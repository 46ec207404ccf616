// The running macOS version. This platform has none to ask, so the product
// behaves as on a constant version.
#pragma once

#include <string>

namespace vantorell::menu {

inline constexpr char kStandInMacOSVersion[] = "14.0.0";

std::string RunningMacOSVersion();

}  // namespace vantorell::menu
