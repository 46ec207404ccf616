// Whether the Mac is protected right now, derived from the latest daemon
// status and the status poll's health each time someone asks; never stored.
// notKnownYet: no status read yet and the daemon, reachable, refused the last
// read (busy, a refusal): neither protected nor unprotected is known, so no
// reader says "not protected" nor offers setup on it. A status held while the
// daemon answers without it counts only until the short bound passes; then
// protection is undetermined, as with the daemon gone.
#pragma once

#include <optional>
#include <string>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/ViewModels/DaemonHealth.h"

namespace vantorell::menu {

struct ProtectionState {
  enum class Kind { protectedNow, notProtected, undetermined, notKnownYet };
  Kind kind = Kind::undetermined;
  // notProtected only: the daemon's "setup_state" as reported (absent when it sent none).
  std::optional<std::string> setupState;

  bool isProtected() const { return kind == Kind::protectedNow; }
  bool notKnownYet() const { return kind == Kind::notKnownYet; }

  // `unreadPastBound`: the daemon has answered without its status for longer
  // than the short bound; the status held is then not taken as protection.
  static ProtectionState derive(const std::optional<DaemonStatus>& status, DaemonHealth health,
                                bool unreadPastBound = false);
  friend bool operator==(const ProtectionState&, const ProtectionState&) = default;
};

// What the daemon enforces in place of saved rules the application can't
// read: those rules themselves (too large to read back), the last rules it
// accepted, the starter rules' blocks, or the lockdown of the AI tools;
// unknown while neither its status nor its refusal says, and then no text
// claims any of them.
enum class RulesInForce { savedRules, lastAccepted, starterBlocks, lockdown, unknown };
// From the refusal's code ("E_POLICY_TOO_LARGE": the saved rules stay in
// force; "E_POLICY_UNREADABLE": something stands in) and the status's
// "local_policy_status" and "local_policy_in_force", compared exactly.
RulesInForce RulesInForceOf(const std::optional<DaemonStatus>& status, const std::string& refusalCode);

// The band under the main window's header: what it says and whether it offers
// to finish setup. The window derives it; the band only shows it.
struct ProtectionNotice {
  // replaceRules: saved rules the application can't read, replaced with the
  // starter rules or an imported file after a confirmation.
  enum class Action { finishSetup, replaceRules };
  std::string message;
  std::optional<Action> action;

  // The band for a protection state, the daemon's "local_policy_status"
  // ("missing", "invalid", "too_large"; compared exactly; "damaged" and
  // "over_bound" and "unreadable_destination" are status notices) and the
  // edition; none when
  // there is nothing to say. Not being protected outranks a rules-file problem.
  // A missing file with something in force in its place
  // (`localPolicyInForce`) is a status notice too: no rules is not true then.
  static std::optional<ProtectionNotice> derive(const ProtectionState& protection,
                                                const std::optional<std::string>& localPolicyStatus,
                                                Edition edition,
                                                const std::optional<std::string>& localPolicyInForce = std::nullopt);
  // The band while the daemon holds saved rules it would not send, saying
  // what it enforces meanwhile; under the lockdown (rules it could not read
  // at all, with nothing to stand in) it blocks what the AI tools do until
  // they are replaced (their connections too while the status says network
  // protection is on). A rules file the status says is missing is said as
  // missing.
  static ProtectionNotice unreadableRules(RulesInForce inForce = RulesInForce::unknown,
                                          const std::optional<DaemonStatus>& status = std::nullopt);
  friend bool operator==(const ProtectionNotice&, const ProtectionNotice&) = default;
};

}  // namespace vantorell::menu
