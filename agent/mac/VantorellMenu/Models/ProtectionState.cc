#include "VantorellMenu/Models/ProtectionState.h"

namespace vantorell::menu {

ProtectionState ProtectionState::derive(const std::optional<DaemonStatus>& status, DaemonHealth health) {
  if (!status || health == DaemonHealth::offline) return {};
  if (!status->enforcementActive) {
    // An older daemon says nothing about enforcement: trust a healthy answer only.
    if (health == DaemonHealth::healthy) return {Kind::protectedNow, std::nullopt};
    return {};
  }
  if (*status->enforcementActive) return {Kind::protectedNow, std::nullopt};
  return {Kind::notProtected, status->setupState};
}

std::optional<ProtectionNotice> ProtectionNotice::derive(const ProtectionState& protection,
                                                         const std::optional<std::string>& localPolicyStatus,
                                                         Edition edition) {
  switch (protection.kind) {
    case ProtectionState::Kind::undetermined: return std::nullopt;
    case ProtectionState::Kind::notProtected:
      if (protection.setupState == "needs_full_disk_access") {
        return ProtectionNotice{"Not protected \u2014 Orvane needs Full Disk Access to enforce your rules.",
                                Action::finishSetup};
      }
      return ProtectionNotice{"Not protected \u2014 Orvane's enforcement is not running.", Action::finishSetup};
    case ProtectionState::Kind::protectedNow: break;
  }
  if (!localPolicyStatus) return std::nullopt;
  if (*localPolicyStatus == "too_large") {
    return ProtectionNotice{
        "Your rules are applied but too large to show \u2014 the rules file is larger than Orvane can read back. "
        "Saving smaller rules replaces it.",
        std::nullopt};
  }
  if (edition == Edition::personal) {
    if (*localPolicyStatus == "invalid") {
      return ProtectionNotice{
          "Your rules are not loaded \u2014 the rules file can't be read, so no rules are applied. Saving rules here "
          "replaces it; Templates can restore the built-in ones.",
          std::nullopt};
    }
    if (*localPolicyStatus == "missing") {
      return ProtectionNotice{
          "Your rules are not loaded \u2014 the rules file is missing, so no rules are applied. Saving rules here "
          "recreates it; Templates can restore the built-in ones.",
          std::nullopt};
    }
    return std::nullopt;
  }
  if (*localPolicyStatus == "invalid") {
    return ProtectionNotice{"Local rules are not loaded \u2014 the local rules file can't be read.", std::nullopt};
  }
  return std::nullopt;
}

ProtectionNotice ProtectionNotice::unreadableRules(bool lockdown) {
  if (lockdown) {
    return ProtectionNotice{
        "Your rules can't be read, so Orvane blocks everything your AI tools do \u2014 every program, file and "
        "connection \u2014 until you replace them with the starter rules or an imported file.",
        Action::replaceRules};
  }
  return ProtectionNotice{
      "Your rules are applied, but Orvane can't read them back to show or change them. Replace them to edit your "
      "rules here.",
      Action::replaceRules};
}

}  // namespace vantorell::menu
