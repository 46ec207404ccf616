// What the external-change banner shows: the saved policy moved on the
// daemon's side while a draft was open.
#pragma once

#include <cstdint>

namespace vantorell::menu {

struct ExternalChangeAdvisory {
  int64_t baselineVersion = 0;  // the draft's baseline
  int64_t liveVersion = 0;      // the current live version
  int64_t liveChangeCount = 0;  // rules added, removed or changed on the daemon's side since
  friend bool operator==(const ExternalChangeAdvisory&, const ExternalChangeAdvisory&) = default;
};

}  // namespace vantorell::menu
