// UTC time text "YYYY-MM-DDTHH:MM:SSZ". Needs a buffer of more than 20
// bytes; years from 10000 on are refused. Leaves an empty text on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorell {

bool FormatTimeUTC(int64_t seconds, char* buffer, size_t size);
// Convenience: the text, or empty on failure.
std::string FormatTimeUTCString(int64_t seconds);

}  // namespace vantorell
