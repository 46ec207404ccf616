// Exec argument capture, the 256-byte command-line cap, and argv patterns
// of process rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::applist {

inline constexpr size_t kArgvTextCap = 256;
inline constexpr size_t kArgvListMaxEntries = 512;
inline constexpr size_t kArgvListMaxBytes = 0x40000;

enum ArgvMatchResult : int { kArgvMatch = 0, kArgvNoMatch = 1, kArgvInconclusive = 2 };

namespace helpers {

// Fills `out` with the arguments (argument 0 included), at most 512 entries
// and 262144 bytes of text; `truncated` tells whether a limit stopped it.
void BuildArgvVector(size_t argc, const std::function<std::string(size_t)>& arg_at,
                     std::vector<std::string>& out, bool& truncated);

// The arguments joined by single blanks, cut to 256 bytes as soon as the
// text grows past 255 bytes.
std::string JoinArgvText(size_t argc, const std::function<std::string(size_t)>& arg_at);

// The first 256 bytes of `text`.
std::string CapArgv(std::string_view text);

// 0 match, 1 no match, 2 inconclusive (the list was cut short and could
// still be the start of a matching command line). Argument 0 is never matched.
int ArgvMatch(std::string_view pattern, const std::vector<std::string>& argv_list, bool argv_truncated);

}  // namespace helpers
}  // namespace vantorell::applist
