// Whole-text wildcard match: "?" is any one byte, "*" any run of bytes; both
// cross "/". No case folding, no escapes. Null arguments never match.
#pragma once

namespace vantorell {

bool WildcardMatchI(const char* pattern, const char* text);

}  // namespace vantorell
