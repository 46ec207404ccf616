#include "daemon/core/base/wildcard_match.h"

namespace vantorell {

bool WildcardMatchI(const char* pattern, const char* text) {
  if (!pattern || !text) return false;
  const char* p = pattern;
  const char* t = text;
  const char* star_p = nullptr;  // pattern position after the last "*"
  const char* star_t = nullptr;  // text position that star has reached
  while (*t) {
    if (*p == '*') {
      star_p = ++p;
      star_t = t;
    } else if (*p && (*p == '?' || *p == *t)) {
      ++p;
      ++t;
    } else if (star_p) {
      p = star_p;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace vantorell
