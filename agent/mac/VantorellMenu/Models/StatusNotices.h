// What the daemon's status says it could not carry or check, in the user's
// words: the network rules it could not deliver to the network filter, a
// rules file it could not read (and what it enforces in its place), saved
// rules past a limit added since they were saved (every other save is
// refused until they are within it), and an organisation policy it could
// not take.
// Each notice has a short headline and the detail with the daemon's own
// sentence. Values are compared exactly; one the application does not know
// gives no notice.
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
    localPolicyDamaged,
    storedRuleOverBound,
    orgPolicyNotTaken,
    orgNetworkPolicyOverBound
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

// Every notice the status calls for, the most pressing first: rules not in
// force in the network filter, then a rules file that can't be read, then
// stored rules that block saving, then the organisation's policies kept as
// they were.
std::vector<StatusNotice> StatusNoticesOf(const DaemonStatus& status);

}  // namespace vantorell::menu
