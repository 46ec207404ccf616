#include "VantorellMenu/Models/ProtectionState.h"

namespace vantorell::menu {

ProtectionState ProtectionState::derive(const std::optional<DaemonStatus>& status, DaemonHealth health,
                                        bool unreadPastBound) {
  if (health == DaemonHealth::offline) return {};
  // Only a refused read leaves the daemon degraded with nothing held.
  if (!status) return {health == DaemonHealth::degraded ? Kind::notKnownYet : Kind::undetermined, std::nullopt};
  // A status unread for longer than a short while is what was, not what is:
  // whatever it said, nobody knows the Mac is protected now.
  if (health == DaemonHealth::degraded && unreadPastBound) return {};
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
                                                         Edition edition,
                                                         const std::optional<std::string>& localPolicyInForce) {
  switch (protection.kind) {
    case ProtectionState::Kind::undetermined:
    case ProtectionState::Kind::notKnownYet: return std::nullopt;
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
    // Only the band's remedies can replace rules nobody can read back: no
    // save from the editor is offered here.
    return ProtectionNotice{
        "Your rules are applied, but the rules file is too large for Orvane to read back, so they can't be shown "
        "or changed here.",
        std::nullopt};
  }
  if (edition == Edition::personal) {
    if (*localPolicyStatus == "invalid") {
      return ProtectionNotice{
          "Your rules are not loaded \u2014 the rules file can't be read, so no rules are applied. Saving rules here "
          "replaces it; Templates can restore the built-in ones.",
          std::nullopt};
    }
    if (*localPolicyStatus == "missing" && !localPolicyInForce) {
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

RulesInForce RulesInForceOf(const std::optional<DaemonStatus>& status, const std::string& refusalCode) {
  if (refusalCode == "E_POLICY_TOO_LARGE") return RulesInForce::savedRules;
  if (!status) return RulesInForce::unknown;
  // A file that did not load, or a missing one whose kept copy does not read.
  if (status->localPolicyStatus == "damaged" ||
      (status->localPolicyStatus == "missing" && status->localPolicyInForce)) {
    if (status->localPolicyInForce == "last_admitted") return RulesInForce::lastAccepted;
    if (status->localPolicyInForce == "starter_deny_rules") return RulesInForce::starterBlocks;
    if (status->localPolicyInForce == "lockdown") return RulesInForce::lockdown;
    return RulesInForce::unknown;
  }
  // A refusal that says something stands in is never taken for the saved
  // rules, whatever an older status says.
  if (status->localPolicyStatus == "too_large" && refusalCode != "E_POLICY_UNREADABLE") {
    return RulesInForce::savedRules;
  }
  return RulesInForce::unknown;
}

ProtectionNotice ProtectionNotice::unreadableRules(RulesInForce inForce, const std::optional<DaemonStatus>& status) {
  const std::string replace = " Replace them with the starter rules or an imported file to edit your rules here.";
  // A file that is not there is said as missing, not as unreadable.
  const bool missing = status && status->localPolicyStatus == "missing";
  const std::string noCopy = missing ? "Your rules file is missing and no earlier copy of it can be read"
                                     : "Your rules file can't be read and no earlier copy of it can be read";
  switch (inForce) {
    case RulesInForce::lockdown: {
      // Connections are blocked only while the network filter enforces.
      const bool connections = status && status->networkProtection == "on";
      const std::string until = " until you replace them with the starter rules or an imported file.";
      if (connections) {
        return ProtectionNotice{(missing ? noCopy : std::string("Your rules can't be read")) +
                                    ", so Orvane blocks everything your AI tools do \u2014 every program, file and "
                                    "connection \u2014" + until,
                                Action::replaceRules};
      }
      return ProtectionNotice{(missing ? noCopy : std::string("Your rules can't be read")) +
                                  ", so Orvane blocks every program your AI tools run and every file they open" + until,
                              Action::replaceRules};
    }
    case RulesInForce::savedRules:
      return ProtectionNotice{
          "Your rules are applied, but they are too large for Orvane to read back, so they can't be shown or "
          "changed here." + replace,
          Action::replaceRules};
    case RulesInForce::lastAccepted:
      return ProtectionNotice{
          std::string(missing ? "Your rules file is missing" : "Your rules file can't be read") +
              ", so Orvane enforces the last rules it accepted in its place; they can't be shown or changed here." +
              replace,
          Action::replaceRules};
    case RulesInForce::starterBlocks:
      return ProtectionNotice{noCopy + ", so Orvane enforces only the starter rules' blocks in its place." + replace,
                              Action::replaceRules};
    case RulesInForce::unknown: break;
  }
  return ProtectionNotice{"Orvane can't read your saved rules back, so they can't be shown or changed here." + replace,
                          Action::replaceRules};
}

}  // namespace vantorell::menu
