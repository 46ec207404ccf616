// "How long ago" for event timestamps in short lists. The daemon writes
// timestamps as ISO 8601 internet date-times in whole seconds; anything else
// (fractions included) is shown as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

// Strict: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"; no
// fractional seconds, no other forms. Seconds since the epoch.
std::optional<int64_t> ParseInternetDateTime(std::string_view text);

// Abbreviated relative text for `timestamp` seen at `nowUnix`: "now",
// "12 sec. ago", "5 min. ago", "3 hr. ago", "yesterday", "4 days ago",
// "2 wk. ago", "3 mo. ago", "2 yr. ago". A future time counts as now; text
// that does not parse comes back unchanged.
std::string RelativeTime(std::string_view timestamp, int64_t nowUnix);

}  // namespace vantorell::menu
