// The AI-tools report posted to the management server: compact JSON with a
// fixed key order, trimmed to a byte limit, with a content hash that leaves
// out the instance id and sequence number.
#pragma once

#include <cstddef>
#include <string>

#include "daemon/aitools/result_model.h"

namespace vantorell::aitools {

inline constexpr size_t kReportByteLimit = 458752;  // 0x70000

std::string SerializeReport(const ScanResult& result, const ReportMeta& meta, bool disabled);
void FitToBudget(ScanResult& result, const ReportMeta& meta, bool disabled, size_t limit);
std::string ContentHash(const ScanResult& result, bool disabled);

}  // namespace vantorell::aitools
