// The agent settings one upload pass reads, taken once per pass under the
// daemon's settings lock and handed to the pass by value.
#pragma once

#include <cstdint>

namespace vantorell {

struct ReportSettings {
  int32_t event_batch_size = 100;  // 1..2000
  bool event_rollup_enabled = false;
  int32_t event_rollup_min_count = 10;  // 2..10000
  bool local_policy_audit_upload = false;
};

}  // namespace vantorell
