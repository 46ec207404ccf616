// The log line for a change of the network filter's standing: a warning
// when it stops enforcing the state published (not running, on another
// state, a stored state it cannot read, none, not saying which), a line
// when it does again.
#pragma once

#include "daemon/core/netfilter_heartbeat.h"

namespace vantorell {

void LogNetfilterStanding(const NetfilterView& now, NetfilterStanding before);

}  // namespace vantorell
