// The most bytes each key of the `status` reply takes, and the reply's buffer
// derived from them. Every key the reply writes is named here with the
// largest value it may carry as written (quotes and escapes counted): a key
// missing from the table does not compile (StatusKey), and the texts are cut
// to their room, so the largest reply always fits whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::ctl {

namespace status_bounds {

// A signed or unsigned 64-bit number: "-9223372036854775808" or
// "18446744073709551615".
inline constexpr size_t kNumber = 20;
inline constexpr size_t kBoolean = 5;  // false
// A state word ("replaced_damaged", "needs_full_disk_access", ...), quoted.
inline constexpr size_t kWord = 32;
// A sentence that says why (a bound broken, a link down).
inline constexpr size_t kSentence = 384;
// A load error can quote the file: 256 bytes of it, quoted.
inline constexpr size_t kLoadError = 258;
// The device id: a UUID, with room to spare for one written by hand.
inline constexpr size_t kDeviceId = 72;
// A kept file's name: a whole name of 255 plain bytes, quoted.
inline constexpr size_t kFileName = 257;
// The names of hosts that lost addresses, as written (quoted, escaped, with
// their commas and brackets): a few whole names.
inline constexpr size_t kCutHostNames = 320;
// The names of hosts without a known address, likewise: one or two.
inline constexpr size_t kUnresolvedHostNames = 160;
// Kept files set aside and still there, as they are named now, newest
// first: two whole names, with their commas and brackets.
inline constexpr size_t kSetAsideNames = 2 * kFileName + 3;
// The watched-process list's states, as written: each a word, at most five.
inline constexpr size_t kWatchedListStates = 5 * kWord + 6;
// The organisation policy's parts by name ("process_acl", "file_acl",
// "network_acl", "agent_settings"), all four as written.
inline constexpr size_t kPolicyPartNames = 72;

// The announced verbs and capabilities as a JSON array: plain names, each
// quoted, with commas and brackets.
constexpr size_t AnnouncedVerbsBytes() {
  size_t n = 2;
  size_t names = 0;
  for (const protocol::CtlVerbInfo& verb : protocol::kCtlVerbs) {
    if (!verb.announced) continue;
    n += verb.name.size() + 2;
    ++names;
    for (const protocol::CtlCapability& capability : protocol::kCtlCapabilities) {
      if (capability.verb != verb.verb) continue;
      n += capability.name.size() + 2;
      ++names;
    }
  }
  return n + (names > 0 ? names - 1 : 0);
}

}  // namespace status_bounds

struct StatusField {
  std::string_view key;
  size_t value_max;  // as written
};

// In the reply's order.
inline constexpr StatusField kStatusFields[] = {
    {"working_mode", status_bounds::kNumber},
    {"break_glass", status_bounds::kBoolean},
    {"policy_version", status_bounds::kNumber},
    {"device_uid", status_bounds::kDeviceId},
    {"heartbeat_interval", status_bounds::kNumber},
    {"enrolled", status_bounds::kBoolean},
    {"offline_mode", status_bounds::kBoolean},
    {"standalone", status_bounds::kBoolean},
    {"daemon_epoch_ns", status_bounds::kNumber},
    {"daemon_version", status_bounds::kWord},
    {"configured_posture", status_bounds::kWord},
    {"effective_posture", status_bounds::kWord},
    {"local_policy_status", status_bounds::kWord},
    {"local_policy_in_force", status_bounds::kWord},
    {"local_policy_error", status_bounds::kLoadError},
    {"local_policy_added_tools", status_bounds::kLoadError},
    {"local_policy_bound", status_bounds::kSentence},
    {"org_policy_status", status_bounds::kWord},
    {"org_policy_bound", status_bounds::kSentence},
    {"org_policy_parts_not_in_force", status_bounds::kPolicyPartNames},
    {"network_state_status", status_bounds::kWord},
    {"network_state_bytes", status_bounds::kNumber},
    {"network_state_limit", status_bounds::kNumber},
    {"network_addresses_cut", status_bounds::kNumber},
    {"network_addresses_cut_hosts", status_bounds::kNumber},
    {"network_addresses_cut_names", status_bounds::kCutHostNames},
    {"network_addresses_unread_names", status_bounds::kUnresolvedHostNames},
    {"network_hosts_unresolved", status_bounds::kNumber},
    {"network_hosts_unresolved_names", status_bounds::kUnresolvedHostNames},
    {"network_filter", status_bounds::kWord},
    {"network_protection", status_bounds::kWord},
    {"network_filter_version", status_bounds::kNumber},
    {"network_state_version", status_bounds::kNumber},
    {"org_network_policy_status", status_bounds::kWord},
    {"org_network_policy_bound", status_bounds::kSentence},
    {"server_link_status", status_bounds::kWord},
    {"server_link_reason", status_bounds::kSentence},
    {"announcements_enabled", status_bounds::kBoolean},
    {"update_check_enabled", status_bounds::kBoolean},
    {"usage_ping_enabled", status_bounds::kBoolean},
    {"update_check_managed", status_bounds::kBoolean},
    {"usage_ping_managed", status_bounds::kBoolean},
    {"update_feed_pull_seq", status_bounds::kNumber},
    {"update_feed_last_ok", status_bounds::kBoolean},
    {"event_queue_drops", status_bounds::kNumber},
    {"log_lines_dropped", status_bounds::kNumber},
    {"event_store_failures", status_bounds::kNumber},
    {"event_store_failures_since", status_bounds::kWord},
    {"event_store_failures_earlier", status_bounds::kWord},
    {"policy_load_dropped_entries", status_bounds::kNumber},
    {"policy_load_dropped_rules", status_bounds::kNumber},
    {"policy_load_partial_denies", status_bounds::kNumber},
    {"policy_load_closed_rules", status_bounds::kNumber},
    {"file_acl_writer_wait_max_ms", status_bounds::kNumber},
    {"file_acl_writer_slow_count", status_bounds::kNumber},
    {"process_acl_writer_wait_max_ms", status_bounds::kNumber},
    {"process_acl_writer_slow_count", status_bounds::kNumber},
    {"boot_reseed_in_progress", status_bounds::kBoolean},
    {"watched_processes_store", status_bounds::kWord},
    {"watched_processes_store_states", status_bounds::kWatchedListStates},
    {"kept_files_set_aside", status_bounds::kSetAsideNames},
    {"kept_files_set_aside_count", status_bounds::kNumber},
    {"pid", status_bounds::kNumber},
    {"blocked_24h", status_bounds::kNumber},
    {"logged_24h", status_bounds::kNumber},
    {"db_flooded", status_bounds::kBoolean},
    {"db_retention_window_seconds", status_bounds::kNumber},
    {"db_max_rows", status_bounds::kNumber},
    {"db_retention_days_limit", status_bounds::kNumber},
    {"event_retention_days", status_bounds::kNumber},
    {"event_retention_managed", status_bounds::kBoolean},
    {"event_retention_status", status_bounds::kWord},
    {"event_store_status", status_bounds::kWord},
    {"event_store_set_aside", status_bounds::kFileName},
    {"setup_state", status_bounds::kWord},
    {"setup_reason", status_bounds::kSentence},
    {"enforcement_active", status_bounds::kBoolean},
    {"path_grammar", status_bounds::kNumber},
    {"ctl_verbs", status_bounds::AnnouncedVerbsBytes()},
};

// The largest reply: for each key the brace or comma before it, its quoted
// name, colon and largest value; then the closing brace.
constexpr size_t StatusReplyMaxBytes() {
  size_t n = 1;
  for (const StatusField& field : kStatusFields) n += 1 + field.key.size() + 3 + field.value_max;
  return n;
}

// The reply with its terminating NUL.
inline constexpr size_t kStatusReplyBuffer = StatusReplyMaxBytes() + 1;
static_assert(kStatusReplyBuffer <= orvane::protocol::kMaxReplyBytes, "clients read the status reply whole");

// A key of the reply with the room of its value; naming a key the table does
// not list fails to compile.
struct StatusKey {
  consteval StatusKey(const char* name) : name(name), value_max(RoomOf(name)) {}  // NOLINT: literals convert
  const char* name;
  size_t value_max;

 private:
  static consteval size_t RoomOf(std::string_view key) {
    for (const StatusField& field : kStatusFields) {
      if (field.key == key) return field.value_max;
    }
    throw "a status key missing from kStatusFields";
  }
};

}  // namespace vantorell::ctl
