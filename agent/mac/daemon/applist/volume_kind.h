// How a volume compares names, as far as path folding needs to know.
#pragma once

#include <cstdint>

namespace vantorell::applist {

enum class VolumeKind : uint8_t {
  kUnknown = 0,  // undetermined: deny rules match widely, allow rules need exact bytes
  kCiApfs = 1,   // case-insensitive APFS
  kCs = 2,       // case-sensitive (APFS or HFS)
};

// "unknown", "ci_apfs", "cs" (anything else "unknown").
const char* VolumeKindName(VolumeKind kind);

}  // namespace vantorell::applist
