// Text fields are C strings to every consumer of the store's JSON: they end
// at the first NUL byte.
#pragma once

#include <string_view>

namespace store_json {

inline std::string_view UntilNul(std::string_view s) {
  const size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

}  // namespace store_json
