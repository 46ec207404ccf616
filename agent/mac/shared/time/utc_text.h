// UTC time as ISO-8601 text in whole seconds: "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorell::utc_text {

// Writes the text of `seconds` since the epoch. Needs a buffer of more than
// 20 bytes; years from 10000 on are refused. Leaves an empty text on failure.
bool Format(int64_t seconds, char* buffer, size_t size);

// The text of `seconds`, or empty on failure.
std::string FormatString(int64_t seconds);

// The text of the current time.
std::string Now();

}  // namespace vantorell::utc_text
