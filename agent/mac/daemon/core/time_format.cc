/*
 * Formats seconds since the Unix epoch as fixed-width UTC text, with a string wrapper around the
 * buffer version.
 */
#include "daemon/core/time_format.h"

#include <cstdio>
#include <ctime>

namespace vantorell {

bool FormatTimeUTC(int64_t seconds, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (size <= 20) return false;
  time_t t = static_cast<time_t>(seconds);
  struct tm utc{};
  if (!gmtime_r(&t, &utc)) return false;
  if (utc.tm_year + 1900 >= 10000) return false;
  int n = std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // 0 gives 1970-01-01T00:00:00Z, exactly 20 characters; a year of -1000 or lower widens the text
  // and is refused here.
  if (n != 20) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

std::string FormatTimeUTCString(int64_t seconds) {
  char buffer[32];
  if (!FormatTimeUTC(seconds, buffer, sizeof(buffer))) return std::string();
  return std::string(buffer);
}

}  // namespace vantorell
