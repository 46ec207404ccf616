// Makes a finished scan result safe and canonical: secrets scrubbed from
// server names and sources, invalid records dropped, duplicates merged,
// lists sorted by content and cut to the report's limits.
#pragma once

#include <vector>

#include "daemon/aitools/result_model.h"
#include "daemon/aitools/tool_versions.h"

namespace vantorell::aitools {

inline constexpr size_t kReportMaxFindings = 500;
inline constexpr size_t kReportMaxServers = 500;
inline constexpr size_t kReportMaxErrors = 200;

void Normalize(ScanResult& result, const ToolVersions& versions);
void DedupeServers(std::vector<Server>& servers);
void DedupeFindings(std::vector<Finding>& findings);
void DedupeErrors(std::vector<ScanError>& errors);

}  // namespace vantorell::aitools
