/*
 * Works out the wizard's texts from values passed in, keeping no state. The two tool lists
 * complement each other: covered() starts from the built-in registry and added() from the policy's
 * agents, and both match names in lower case.
 */
#include "VantorellMenu/Models/OnboardingPageText.h"

#include <algorithm>
#include <set>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {

std::string OnboardingDisplayPath(const std::string& path, const std::optional<std::string>& home) {
  if (!home || home->empty()) return path;
  if (path == *home) return "~";
  // The slash test keeps a sibling folder out: with home "/Users/u", "/Users/u/x" becomes "~/x"
  // but "/Users/u2/x" stays as it is.
  if (path.size() > home->size() && path.compare(0, home->size(), *home) == 0 && path[home->size()] == '/') {
    return "~" + path.substr(home->size());
  }
  return path;
}

namespace OnboardingToolLists {

std::vector<std::string> covered(const std::vector<BundledAgent>& bundled, const std::optional<LocalPolicy>& current) {
  std::set<std::string> switchedOff;
  if (current) {
    for (const LocalAgent& agent : current->agents) {
      if (!agent.enabled) switchedOff.insert(UnicodeLowercase(agent.name));
    }
  }
  std::vector<std::string> names;
  for (const BundledAgent& entry : bundled) {
    if (!entry.platformRelevant || !entry.enabled || switchedOff.count(UnicodeLowercase(entry.name))) continue;
    // A linear search rather than a set, so the names keep the registry's order.
    if (std::find(names.begin(), names.end(), entry.displayName) != names.end()) continue;
    names.push_back(entry.displayName);
  }
  return names;
}

std::vector<std::string> added(const std::vector<BundledAgent>& bundled, const std::optional<LocalPolicy>& current) {
  std::vector<std::string> names;
  if (!current) return names;
  std::set<std::string> builtIn;
  // Registry entries count here even when disabled or not meant for this platform, so a policy
  // agent of the same name is not shown as one the user added.
  for (const BundledAgent& entry : bundled) builtIn.insert(UnicodeLowercase(entry.name));
  for (const LocalAgent& agent : current->agents) {
    if (builtIn.count(UnicodeLowercase(agent.name))) continue;
    names.push_back(agent.displayName && !agent.displayName->empty() ? *agent.displayName : agent.name);
  }
  return names;
}

}  // namespace OnboardingToolLists

std::vector<std::string> RunningToolNames(const std::vector<WatchAppEntry>& entries) {
  std::vector<std::string> names;
  for (const WatchAppEntry& entry : entries) {
    if (!entry.isRoot) continue;
    if (std::find(names.begin(), names.end(), entry.ancestorRoot) == names.end()) names.push_back(entry.ancestorRoot);
  }
  return names;
}

}  // namespace vantorell::menu
