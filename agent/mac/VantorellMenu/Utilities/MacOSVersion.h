// The running macOS version. This platform has none to ask, so the product
// behaves as on a constant version; tests set another.
#pragma once

#include <string>

namespace vantorell::menu {

inline constexpr char kStandInMacOSVersion[] = "14.0.0";

// The override when set, else kStandInMacOSVersion.
std::string RunningMacOSVersion();
// Tests only; an empty text restores the constant.
void SetMacOSVersionForTesting(std::string version);

}  // namespace vantorell::menu
