// An event's argv chain: the command lines of a process and its ancestors,
// joined by the daemon with U+0001. Split into trimmed, non-blank entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::menu {

struct ArgvChainEntry {
  std::optional<int64_t> pid;  // the chain text carries none
  std::string cmd;
  friend bool operator==(const ArgvChainEntry&, const ArgvChainEntry&) = default;
};

std::vector<ArgvChainEntry> ParseArgvChain(std::string_view chain);

}  // namespace vantorell::menu
