// What the network filter's heartbeat file tells the daemon: whether the
// filter runs (the file's age) and what it applies (its state, version and
// digest), read from "status/heartbeat.json" in the filter's container
// (shared/protocol/filter_heartbeat_format.h); and the filter's standing
// against the state the daemon published.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/core/base/daemon_seams.h"
#include "shared/protocol/filter_heartbeat_format.h"

namespace vantorell {

struct NetfilterHeartbeat {
  bool present = false;      // the file is there and could be examined
  // The process the file names is gone: a filter that ended without
  // removing its heartbeat (killed, crashed) is not running, however fresh.
  bool process_gone = false;
  int64_t age_seconds = 0;   // now less its modification time
  int64_t modified_ns = 0;   // its modification time, to tell one write from the next
  // Unreported when the file holds no state this version reads (a filter
  // that does not say, or a file that does not parse).
  orvane::protocol::FilterAppliedState applies = orvane::protocol::FilterAppliedState::kUnreported;
  uint64_t version = 0;
  std::string digest;  // what that state holds apart from its version; empty when not said
  std::optional<uint64_t> undecodable_bytes;  // the last state it read did not decode
};

// The heartbeat below `container` at `now_seconds` (seconds since 1970).
NetfilterHeartbeat ReadNetfilterHeartbeat(const std::string& container, int64_t now_seconds);

// What the filter does, as the daemon sees it: its heartbeat against the
// state the daemon published. In order of precedence: not running (no
// fresh heartbeat); a state stored for it that does not decode, also while
// it keeps an older one ("undecodable"); no state ("none"); a filter that
// does not say what it applies ("unreported"), which includes one that
// says it applies a state but gives no digest of it (an older filter: its
// version alone cannot be matched to what this run published); a state
// other than the one published, past the delivery window or one this run
// never published ("stale"); else what it applies ("applied", "withheld").
enum class NetfilterStanding { kNotRunning, kUndecodable, kNone, kUnreported, kStale, kApplied, kWithheld };

NetfilterStanding StandingOf(const NetfilterHeartbeat& heartbeat, const FilterStateCheck& published);
// The standing in one word, as the status says it.
const char* NetfilterStandingWord(NetfilterStanding standing);

// The heartbeat, what was published and the standing they make, read once.
struct NetfilterView {
  NetfilterHeartbeat heartbeat;
  FilterStateCheck published;
  NetfilterStanding standing = NetfilterStanding::kNotRunning;
};

NetfilterView ViewOf(NetfilterHeartbeat heartbeat, FilterStateCheck published);

// Whether the filter enforces the rules in force (or the daemon's blocking
// stand-in for them): the only case in which network protection is on. It
// does while it applies the state published, and also while the state
// stored for it does not decode but the one it keeps is the state published
// (it enforces the rules in force until it restarts).
bool EnforcesPublishedState(const NetfilterView& view);

}  // namespace vantorell
