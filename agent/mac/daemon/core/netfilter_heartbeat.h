// What the network filter's heartbeat file tells the daemon: whether the
// filter runs (the file's age) and what it applies (its state), read from
// "status/heartbeat.json" in the filter's container
// (shared/protocol/filter_heartbeat_format.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/protocol/filter_heartbeat_format.h"

namespace vantorell {

struct NetfilterHeartbeat {
  bool present = false;      // the file is there and could be examined
  int64_t age_seconds = 0;   // now less its modification time
  int64_t modified_ns = 0;   // its modification time, to tell one write from the next
  // Unreported when the file holds no state this version reads (a filter
  // that does not say, or a file that does not parse).
  orvane::protocol::FilterAppliedState applies = orvane::protocol::FilterAppliedState::kUnreported;
  uint64_t version = 0;
  std::optional<uint64_t> undecodable_bytes;  // the last state it read did not decode
};

// The heartbeat below `container` at `now_seconds` (seconds since 1970).
NetfilterHeartbeat ReadNetfilterHeartbeat(const std::string& container, int64_t now_seconds);

// What the filter applies, in one word for the status: the state it names
// while the heartbeat is fresh, else "not_running".
const char* NetfilterStateWord(const NetfilterHeartbeat& heartbeat);

}  // namespace vantorell
