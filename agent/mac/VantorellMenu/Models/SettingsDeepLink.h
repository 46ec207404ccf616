// Links into the Privacy & Security section of the system's settings, as the
// setup checklist and the extension banners name them. The network-filter
// link is the security-extensions one. This platform has no such settings
// application: opening a link does nothing and says so.
#pragma once

#include <string>

namespace vantorell::menu::SettingsDeepLink {

// Major version 26 and later open the system-extensions section.
inline std::string endpointSecurityExtensions(int osMajorVersion) {
  return osMajorVersion >= 26 ? "x-apple.systempreferences:com.apple.preference.security?Privacy_SystemExtensions"
                              : "x-apple.systempreferences:com.apple.preference.security";
}
inline std::string networkExtensions(int osMajorVersion) { return endpointSecurityExtensions(osMajorVersion); }
inline constexpr const char* kFullDiskAccess =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// False: nothing to open here. The caller shows that the setting lives elsewhere.
inline bool Open(const std::string&) { return false; }

}  // namespace vantorell::menu::SettingsDeepLink
