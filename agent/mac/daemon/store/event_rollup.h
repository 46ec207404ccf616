// Roll-ups: routine events of one minute with the same type, action,
// source, rule and folder bucket collapse into one record with a count and
// up to three exemplars. Pure computation and the upload body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/store/event_record.h"
#include "daemon/store/rollup_record.h"

namespace vantorell {

inline constexpr size_t kRollupBucketsPerWindow = 512;
inline constexpr std::string_view kRollupOverflowBucket = "~overflow";

// Exactly "YYYY-MM-DDTHH:MM:SSZ" with a valid calendar date; seconds 0..60.
bool ParseIso8601Utc(const char* text, int64_t* epoch_seconds);
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
// Leading folders (at most 4) of the path's parent folder.
std::string ComputePathBucket(std::string_view path, bool lower_case);

std::vector<RollupPlan> ComputeRollupPlans(const std::vector<EventRecord>& candidates, int64_t now,
                                           int64_t min_count, bool lower_case_buckets);

std::string SerializeRollupBatchLimited(const char* device_uid, const RollupRecord* rollups,
                                        int32_t count, uint64_t max_bytes, int32_t* included);

}  // namespace vantorell
