// What the first-run wizard's pages show, worked out from plain values: a
// path relative to the home folder, the AI tools covered automatically and
// those the user added, and the names of the AI tools running now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

// "~" for the home folder itself, "~/rest" inside it (exact, case-sensitive
// comparison); the path unchanged otherwise or without a home folder.
std::string OnboardingDisplayPath(const std::string& path, const std::optional<std::string>& home);

namespace OnboardingToolLists {
// Display names of the enabled, platform-relevant built-in tools that no
// disabled agent of `current` switches off; each display name once.
std::vector<std::string> covered(const std::vector<BundledAgent>& bundled, const std::optional<LocalPolicy>& current);
// The agents of `current` that are not built-in tools (enabled or not): the
// display name when set and not empty, else the name; duplicates kept.
std::vector<std::string> added(const std::vector<BundledAgent>& bundled, const std::optional<LocalPolicy>& current);
}  // namespace OnboardingToolLists

// The ancestor root of every root entry, each once, in order of first
// appearance: the AI tools running now.
std::vector<std::string> RunningToolNames(const std::vector<WatchAppEntry>& entries);

// The AI tools running now, or why that is not known: while the daemon's
// list of watched processes was never read, no name means nothing.
struct RunningTools {
  std::vector<std::string> names;
  std::optional<std::string> notKnown;  // the reason, said in place of the names
  // The names are not the whole truth (a list not current, or cut short):
  // said with them, and in place of "None".
  std::optional<std::string> caveat = std::nullopt;
  friend bool operator==(const RunningTools&, const RunningTools&) = default;
};

}  // namespace vantorell::menu
