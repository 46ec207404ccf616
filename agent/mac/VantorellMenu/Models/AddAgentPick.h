// What the add-an-AI-tool dialog derives from the daemon's candidates: the
// badge of an already monitored process, the line under the lists, the
// list's height and the display name it sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/PickableProcess.h"

namespace vantorell::menu::AddAgentPick {

inline constexpr int kListMaxHeight = 320;
inline constexpr const char* kNothingPickable = "No pickable tools right now. Launch the tool, then reopen this dialog.";
inline constexpr const char* kAllTracked = "Every tool seen right now is already monitored.";
inline constexpr const char* kAddFailed = "Couldn't add that tool \u2014 it may have exited. Go back and pick it again.";

// "Part of <root>" for a descendant of a monitored tool, else "Already monitored".
std::string trackedBadgeText(const PickableProcess& process);
// Some candidate is listed and every one is already monitored.
bool allCandidatesTracked(const std::vector<PickableProcess>& running, const std::vector<PickableProcess>& recent);
// The line under the lists once loading ended; none while loading or when
// there is nothing to say.
std::optional<std::string> closingMessage(const std::vector<PickableProcess>& running,
                                          const std::vector<PickableProcess>& recent, bool loading,
                                          bool hasLoadError);
// The measured content height, capped; none before a measurement.
std::optional<int> listHeight(std::optional<int> measured);
// The field trimmed at both ends; none when nothing is left.
std::optional<std::string> displayNameToSend(const std::string& field);

}  // namespace vantorell::menu::AddAgentPick
