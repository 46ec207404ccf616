/*
 * Builds the list of AI tools known by name and looks a base name up in it. canonicalId rebuilds
 * the list through all() on each call, so both follow the registry passed in.
 */
#include "VantorellMenu/Models/ManagedProcs.h"

#include <algorithm>
#include <array>

#include "VantorellMenu/Utilities/NormalizedBasename.h"

namespace vantorell::menu::ManagedProcs {

std::vector<ManagedProc> all(const std::vector<BundledAgent>& registry) {
  std::vector<ManagedProc> out;
  for (const BundledAgent& agent : registry) {
    if (agent.enabled && agent.platformRelevant) out.push_back({agent.name, agent.displayName});
  }
  static const std::array<ManagedProc, 3> kAlwaysKnown = {
      ManagedProc{"copilot", "copilot"}, ManagedProc{"aider", "aider"}, ManagedProc{"continue", "continue"}};
  const size_t fromRegistry = out.size();
  for (const ManagedProc& fixed : kAlwaysKnown) {
    // Taken afresh on each pass, because push_back may reallocate and leave an older iterator
    // dangling. Only the registry's part is searched: if it has "aider", its own label is kept and
    // the fixed entry is skipped.
    auto end = out.begin() + static_cast<std::ptrdiff_t>(fromRegistry);
    if (std::none_of(out.begin(), end, [&](const ManagedProc& p) { return p.id == fixed.id; })) out.push_back(fixed);
  }
  out.push_back({"*", "* (all)"});
  return out;
}

std::optional<std::string> canonicalId(std::string_view basename, const std::vector<BundledAgent>& registry) {
  const std::string normalized = R7NormalizedBasename(basename);
  for (const ManagedProc& proc : all(registry)) {
    if (proc.id == normalized) return proc.id;
  }
  return std::nullopt;
}

}  // namespace vantorell::menu::ManagedProcs
