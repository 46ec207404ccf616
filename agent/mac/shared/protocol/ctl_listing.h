// How a reply that lists what the system produced (events, processes,
// mounts, paths, labels) stays within its readers' cap: each text it lists
// is carried up to kMaxListedTextBytes, the longest path the system reports,
// and a longer one is cut and ends in kCutMarker; the list stops before the
// reply would pass kMaxReplyBytes and the reply says so with
// "truncated": true.
//
// Header-only and free of any other header of ours but the limits.
#pragma once

#include <cstddef>
#include <string_view>

#include "shared/protocol/ctl_limits.h"

namespace orvane::protocol {

inline constexpr std::size_t kMaxListedTextBytes = 4096;
inline constexpr std::string_view kCutMarker = "[TRUNCATED]";

// Bytes a listing reply keeps after its last list for `"truncated":...}` and
// the newline.
inline constexpr std::size_t kListingTailBytes = 64;

}  // namespace orvane::protocol
