/*
 * Plain functions turn two candidate lists, a loading flag, a measured height and a typed name
 * into what the dialog shows or sends. They hold no state of their own, and an empty optional
 * stands for nothing to show, size or send.
 */
#include "VantorellMenu/Models/AddAgentPick.h"

#include <algorithm>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu::AddAgentPick {

std::string trackedBadgeText(const PickableProcess& p) {
  if (p.trackedKind == "descendant" && p.trackedRoot && !p.trackedRoot->empty()) return "Part of " + *p.trackedRoot;
  return "Already monitored";
}

bool allCandidatesTracked(const std::vector<PickableProcess>& running, const std::vector<PickableProcess>& recent) {
  auto tracked = [](const PickableProcess& p) { return p.alreadyTracked; };
  // std::all_of is true for an empty range, so without this check two empty lists would count as
  // fully tracked.
  if (running.empty() && recent.empty()) return false;
  return std::all_of(running.begin(), running.end(), tracked) && std::all_of(recent.begin(), recent.end(), tracked);
}

std::optional<std::string> closingMessage(const std::vector<PickableProcess>& running,
                                          const std::vector<PickableProcess>& recent, bool loading,
                                          bool hasLoadError) {
  if (loading) return std::nullopt;
  if (running.empty() && recent.empty()) {
    // After a load error, empty lists do not prove that nothing is running, so the line is left
    // out.
    if (!hasLoadError) return std::string(kNothingPickable);
    return std::nullopt;
  }
  if (allCandidatesTracked(running, recent)) return std::string(kAllTracked);
  return std::nullopt;
}

std::optional<int> listHeight(std::optional<int> measured) {
  if (!measured) return std::nullopt;
  // A measured 500 becomes 320, while 200 stays 200.
  return std::min(*measured, kListMaxHeight);
}

std::optional<std::string> displayNameToSend(const std::string& field) {
  std::string trimmed = TrimmedWhitespace(field);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace vantorell::menu::AddAgentPick
