// True when `text` is well-formed JSON in which no object repeats a key
// (keys compared after escapes are decoded). Otherwise false with the reason
// in `error`: "JSON contains a NUL byte", "duplicate key '<key>'" or
// "JSON parse error: <reader message>". `error` is untouched on success.
#pragma once

#include <string>
#include <string_view>

namespace vantorell {

bool JsonHasNoDuplicateKeys(std::string_view text, std::string& error);

}  // namespace vantorell
