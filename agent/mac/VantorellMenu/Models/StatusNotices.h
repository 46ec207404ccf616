// What the daemon's status says it could not carry, check or keep, in the
// user's words: the network rules it could not deliver to the network
// filter (the filter then blocks the AI tools' connections), a network
// filter holding no rules it can read (it blocks them too), one that is not
// running, still enforces older rules than those in force, or cannot be
// taken to enforce any, host addresses
// its rules could not cover, host names of its rules with no known address, a rules file it could not read (and what it
// enforces in its place: with nothing to stand in, a lockdown of the AI
// tools until the rules are replaced), saved rules past a limit added since
// they were saved (every other save is refused until they are within it), an
// organisation policy or network policy it could not take, could not save
// for its next start, or could not read back (partly or at all), an event
// history found damaged, events it could
// not record (and since when), a retention it could not read back, the AI
// tools' processes it could not write down for its next start or read back
// at it, and the files of its own it set aside because they did not read.
// A working mode other than enforcing (learning: denies are recorded, not
// refused; or a mode this version does not know) is said too.
// Each notice has a short headline and the detail with the daemon's own
// sentence. Values are compared exactly; one the application does not know
// gives no notice, apart from the organisation's policy and network rules:
// a word this version does not know says their state is not known.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/ProtectionState.h"

namespace vantorell::menu {

struct StatusNotice {
  enum class Kind {
    networkStateUndelivered,
    networkFilterWithoutRules,
    networkFilterNotRunning,
    networkFilterBehind,
    networkFilterNotEnforcing,
    networkAddressesCut,
    networkHostsUnresolved,
    notEnforcing,
    localPolicyDamaged,
    storedRuleOverBound,
    localNetworkRuleUnreadable,
    localPolicyTooLarge,
    orgPolicyNotTaken,
    orgPolicyNotSaved,
    orgPolicyStateNotKnown,
    orgNetworkPolicyOverBound,
    orgNetworkPolicyNotTaken,
    orgNetworkPolicyUnreadable,
    orgNetworkPolicyStateNotKnown,
    eventHistoryDamaged,
    eventsNotRecorded,
    watchedProcessesNotKept,
    localPolicyMissing,
    orgPolicyNotRead,
    watchedProcessesNotRead,
    eventRetentionNotRead,
    keptFilesSetAside,
  };
  Kind kind;
  std::string headline;
  std::string detail;

  // The detail as a sentence of its own (the popover's body line).
  std::string sentence() const;
  // The main window's band: headline and detail in one message.
  ProtectionNotice asProtectionNotice() const;
  friend bool operator==(const StatusNotice&, const StatusNotice&) = default;
};

// How a notice writes a time the daemon gave: in this time zone and locale.
struct NoticeTimeFormat {
  std::string timeZone;
  std::string locale;
  // The user's own.
  static NoticeTimeFormat system();
};

// Every notice the status calls for, the most pressing first: rules not in
// force in the network filter (withheld from it, or none it can read),
// then host addresses its rules leave out, then host names with no known
// address, then a working mode other than enforcing (learning, or one this
// version does not know), then a rules file that can't be
// read (or is missing with its copy unreadable), then stored rules that block
// saving, then the organisation's policies not read back or kept as they
// were, then the watched processes not read back at the start, then the
// event history, the events not recorded and the retention not read back,
// then the watched processes not written down, then the files set aside.
std::vector<StatusNotice> StatusNoticesOf(const DaemonStatus& status,
                                          const NoticeTimeFormat& time = NoticeTimeFormat::system());

// Whether the notice is about the network filter's rules (those come first
// wherever notices are ranked).
bool IsNetworkFilterNotice(const StatusNotice& notice);

// Whether the status leaves the network rules unenforced or unsaid: any
// "network_protection" but "on" (the filter enforces the rules in force)
// and "not_used" (no network rule is in effect), a missing one included
// (an older daemon that does not say).
bool NetworkProtectionLacking(const DaemonStatus& status);

// Only working mode 1 blocks what the rules deny. In learning or a mode this
// version does not know, the sentence that says so wherever protection is
// otherwise said; none while the daemon enforces.
std::optional<std::string> NotEnforcingSentence(const DaemonStatus& status);

// Why the daemon says the network filter does not enforce the network rules
// in force, as a short clause ("it isn't running", …): a filter without
// rules it can read (unless the rules it keeps are those in force), or,
// while network protection is lacking (NetworkProtectionLacking), one not
// running, on other rules or not saying what it applies. None while it
// enforces them, or while no network rule is in effect and a stopped filter
// misses nothing.
std::optional<std::string> NetworkFilterTrouble(const DaemonStatus& status);

}  // namespace vantorell::menu
