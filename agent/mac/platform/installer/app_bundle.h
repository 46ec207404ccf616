// The application bundle the update packages install, and the version of
// the daemon's extension inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorell::mac {

inline constexpr std::string_view kAppBundlePath = "/Applications/Orvane.app";
// The extension's property list, relative to the bundle root.
inline constexpr std::string_view kEsInfoPlistInBundle =
    "Contents/Library/SystemExtensions/com.brantova.orvane.es.systemextension/Contents/Info.plist";
// The package identifier of the daemon's update packages.
inline constexpr std::string_view kDaemonPackageId = "com.brantova.orvane.didizode";

// The bundle and the extension's property list under VANTORELL_ROOT.
std::string AppBundleRoot();
std::string AppEsInfoPlistPath();

// Whether the application bundle is there. Only a definite "no such entry"
// (ENOENT, ENOTDIR) counts as absent: a stat refused for another reason
// leaves it present, so an unreadable path never looks like an uninstall.
bool AppBundlePresent();
// The CFBundleVersion of the installed extension; none when unreadable.
std::optional<std::string> AppEsBundleVersion();

// The version string under `key` (CFBundleVersion, or the
// CFBundleShortVersionString that people see) of a property list file (XML
// or binary); none when the file cannot be read or parsed or the value is not
// a string.
std::optional<std::string> ReadBundleVersion(const std::string& plist_path, const char* key = "CFBundleVersion");

// An XML property list naming the bundle and its version (what a package
// carries as the extension's Info.plist).
std::string RenderInfoPlist(std::string_view bundle_identifier, std::string_view version);

}  // namespace vantorell::mac
