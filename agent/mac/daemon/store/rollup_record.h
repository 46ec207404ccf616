// A roll-up of routine events of one minute, and its planned effect on the
// event rows it stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RollupRecord {
  int64_t id = 0;                  // row id; not uploaded
  std::string rollup_uid;          // version-4 UUID
  std::string window_start;        // "YYYY-MM-DDTHH:MM:SSZ"
  std::string window_end;          // window_start + 60 s
  std::string event_type;          // at most 64 bytes
  std::string action;              // at most 16 bytes
  std::string source;
  std::string matched_rule_id;     // at most 4096 bytes
  std::string path_bucket;         // folder bucket or "~overflow"
  int64_t count = 0;
  std::string first_seen;
  std::string last_seen;
  std::string exemplar_event_uids = "[]";  // JSON array text
  int64_t dropped_raw_count = 0;
  int32_t uploaded = 0;            // 0 pending, 1 sent, 4 rejected for good
};

struct RollupPlan {
  RollupRecord rollup;
  std::vector<int64_t> exemplar_ids;  // at most 3, ascending; stay pending
  std::vector<int64_t> covered_ids;   // ascending; become rolled up
};
