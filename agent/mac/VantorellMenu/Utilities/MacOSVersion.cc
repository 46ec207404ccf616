/*
 * Answers with the same constant on every call.
 */
#include "VantorellMenu/Utilities/MacOSVersion.h"

namespace vantorell::menu {

std::string RunningMacOSVersion() { return kStandInMacOSVersion; }

}  // namespace vantorell::menu
