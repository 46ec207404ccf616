// The AI tools the popover recognises by an executable's base name: the
// built-in tool registry's enabled, platform-relevant entries, then the
// three tools either list may lack, then the wildcard. Recomputed from the
// registry's snapshot on every call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/BundledAgent.h"

namespace vantorell::menu {

struct ManagedProc {
  std::string id;     // the agent name of the daemon's app list, e.g. "claude-code"
  std::string label;  // what a person reads
  friend bool operator==(const ManagedProc&, const ManagedProc&) = default;
};

namespace ManagedProcs {

// `registry` is the built-in tool registry's current list.
std::vector<ManagedProc> all(const std::vector<BundledAgent>& registry);

// The id of the first identity equal to the normalised base name (lower-cased,
// one trailing ".exe" dropped); none when no identity has that name. A full
// path never matches: callers take the last path component first.
std::optional<std::string> canonicalId(std::string_view basename, const std::vector<BundledAgent>& registry);

}  // namespace ManagedProcs
}  // namespace vantorell::menu
