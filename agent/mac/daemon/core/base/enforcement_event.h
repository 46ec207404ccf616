// One decision or notice on its way to the event store. A plain value,
// copied freely; texts are empty and numbers 0 when unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell {

struct EnforcementEvent {
  std::string event_type;      // snake_case, e.g. "process_denied", "file_log"
  std::string timestamp;       // UTC "%Y-%m-%dT%H:%M:%SZ"
  int32_t pid = 0;
  int32_t ppid = 0;
  uint32_t uid = 0;
  std::string parent_path;     // acting executable (own events: component name)
  std::string target_path;     // executed file / file operated on
  std::string target_sha256;
  std::string access_mode;     // file events
  int32_t rule_id = 0;         // 31-bit hash of the matched rule id, 0 = none
  std::string action;          // "denied", "logged" or an emitter's code
  int32_t working_mode = 0;    // 1 enforcing, other values learning
  std::string source;          // "local_..." / "org_..." / empty
  std::string secondary_path;  // rename, link, exchange
  std::string argv_chain;      // entries joined by U+0001
  std::string matched_rule_id; // rule id as written in the policy
  std::string ancestor_chain;  // watched ancestors, root first, joined by U+0001
};

// True when an event's `source` begins with the six bytes "local_": the
// decision came from the user's local policy rather than the organisation's.
inline bool IsLocalSource(std::string_view source) { return source.substr(0, 6) == "local_"; }

}  // namespace vantorell
