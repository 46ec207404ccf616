// Event timestamps as the daemon writes them ("2026-12-12T19:51:28Z":
// internet date-time, no fractions) turned into display text in a given time
// zone and locale. Anything that is not such a timestamp is shown as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

// Seconds since the epoch, or none unless `text` is exactly
// YYYY-MM-DDTHH:MM:SS followed by "Z" or a "+HH:MM"/"-HH:MM" offset.
std::optional<int64_t> ParseEventTimestamp(std::string_view text);
// "2026-12-12T18:51:27Z" for `unixSeconds` in UTC.
std::string FormatEventTimestamp(int64_t unixSeconds);

namespace EventTimeFormat {
// "HH:mm:ss" (the table's time column).
std::string shortText(std::string_view timestamp, std::string_view timeZone, std::string_view locale);
// "MMM d, yyyy · HH:mm:ss" (the detail header and the time cell's tooltip).
std::string fullText(std::string_view timestamp, std::string_view timeZone, std::string_view locale);
// "MMM d, yyyy, HH:mm" (a time within a sentence).
std::string dayAndTime(std::string_view timestamp, std::string_view timeZone, std::string_view locale);
// The zone and locale identifiers of the user running the application.
std::string systemTimeZone();
std::string systemLocale();
}  // namespace EventTimeFormat

}  // namespace vantorell::menu
