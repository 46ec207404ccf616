/*
 * Reduces a group's enabled flags to two counts and derives the switch texts from them. The help
 * texts test for off first, so an empty group reads as disabled.
 */
#include "VantorellMenu/Models/GroupSwitchState.h"

#include <cctype>

namespace vantorell::menu {

GroupSwitchState GroupSwitchState::fromFlags(const std::vector<bool>& enabled) {
  GroupSwitchState s;
  s.memberCount = static_cast<int>(enabled.size());
  for (bool on : enabled) s.enabledCount += on ? 1 : 0;
  return s;
}

std::optional<std::string> GroupSwitchState::partlyOnNote() const {
  // Fully on and fully off both give none; two enabled of five gives "2 of 5 on".
  if (!isPartlyOn()) return std::nullopt;
  return std::to_string(enabledCount) + " of " + std::to_string(memberCount) + " on";
}

std::string GroupSwitchState::packHelp() const {
  if (!isOn()) return "Pack disabled (soft-off)";
  return isPartlyOn() ? "Pack partly enabled" : "Pack enabled";
}

std::string GroupSwitchState::groupHelp() const {
  if (!isOn()) return "Group disabled (soft-off)";
  return isPartlyOn() ? "Group partly enabled" : "Group enabled";
}

std::string GroupSwitchState::packHoverLine() const {
  std::optional<std::string> note = partlyOnNote();
  return note ? packHelp() + " \u00B7 " + *note : packHelp();
}

std::string GroupSwitchState::memberHoverLabel(bool enabled, RuleActionChoice action) {
  if (!enabled) return "OFF";
  std::string out(RuleActionChoices::displayLabel(action));
  // The cast to unsigned char is required: std::toupper is undefined for a negative char other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vantorell::menu
