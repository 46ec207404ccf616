// The installed version of each tool, read from its package manifest or
// application bundle information; empty when unknown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/aitools/file_access.h"

namespace vantorell::aitools {

struct VersionSources {
  std::vector<std::string> claude_manifests;
  std::string codex_info_plist;
  std::string cursor_info_plist;
};

struct ToolVersions {
  std::string claude_code;
  std::string codex;
  std::string cursor;
};

VersionSources DefaultVersionSources();
ToolVersions ReadToolVersions(FileAccess& fa, const VersionSources& sources);
std::string VersionFromPackageJson(std::string_view text);
std::string VersionFromInfoPlistXml(std::string_view text);
std::string Valid(std::string_view candidate);
ReadResult ReadAbsolute(FileAccess& fa, std::string_view path);

}  // namespace vantorell::aitools
