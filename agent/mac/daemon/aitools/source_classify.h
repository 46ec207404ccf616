// Reduces an MCP server's command line or URL to a classified source: an npm
// or PyPI package, a container image, an executable name or an origin URL.
// Anything doubtful becomes "unknown" with an empty source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {

struct SourceId {
  SourceKind kind = SourceKind::unknown;
  std::string source;
};

SourceId ClassifyCommand(std::string_view command, const std::vector<std::string>& args);
SourceId ClassifyUrl(std::string_view url);
std::string HostPortOf(std::string_view url);

bool NpmSpec(std::string_view spec);
bool PypiSpec(std::string_view spec);
std::optional<std::string> DockerImage(const std::vector<std::string>& args);
std::optional<std::string> ImageReference(std::string_view ref);

}  // namespace vantorell::aitools
