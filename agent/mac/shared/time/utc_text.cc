/*
 * Turns epoch seconds into fixed-width UTC text; Format does the checks and the writing, and the
 * string forms go through it, so its failure reaches them as an empty string.
 */
#include "shared/time/utc_text.h"

#include <cstdio>
#include <ctime>

namespace vantorell::utc_text {

bool Format(int64_t seconds, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (size <= 20) return false;
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  if (!gmtime_r(&t, &utc)) return false;
  if (utc.tm_year + 1900 >= 10000) return false;
  const int n = std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                              utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Year -1000 takes five characters, so n is 21 and the text is emptied.
  if (n != 20) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

std::string FormatString(int64_t seconds) {
  char buffer[32];
  if (!Format(seconds, buffer, sizeof(buffer))) return std::string();
  return std::string(buffer);
}

std::string Now() { return FormatString(static_cast<int64_t>(std::time(nullptr))); }

}  // namespace vantorell::utc_text
