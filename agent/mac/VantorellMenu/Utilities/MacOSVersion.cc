#include "VantorellMenu/Utilities/MacOSVersion.h"

#include <mutex>

namespace vantorell::menu {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mu;
  return mu;
}

std::string& Override() {
  static std::string value;
  return value;
}

}  // namespace

std::string RunningMacOSVersion() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return Override().empty() ? std::string(kStandInMacOSVersion) : Override();
}

void SetMacOSVersionForTesting(std::string version) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = std::move(version);
}

}  // namespace vantorell::menu
