// What the daemon's status says it could not carry, check or keep, in the
// user's words: the network rules it could not deliver to the network
// filter, a saved rule past a limit added since it was saved (every other
// save is refused until it changes), an organisation policy it could not
// take, an event history found damaged, and events it could not record.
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
    storedRuleOverBound,
    orgPolicyNotTaken,
    orgNetworkPolicyOverBound,
    eventHistoryDamaged,
    eventsNotRecorded,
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
// force in the network filter, then a stored rule that blocks saving, then
// the organisation's policies kept as they were, then the event history.
std::vector<StatusNotice> StatusNoticesOf(const DaemonStatus& status);

}  // namespace vantorell::menu
