// The `status` reply: one compact object with the daemon's state, polled by
// the application every few seconds and printed by the control tool. Its
// keys and their order are the contract with the application's status
// model. The values are gathered by the daemon's wiring; this file only
// writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/ctl/status_reply_bounds.h"

namespace vantorell::ctl {

struct StatusInputs {
  int32_t working_mode = 0;
  bool break_glass = false;
  int32_t policy_version = 0;
  std::string device_uid;
  int32_t heartbeat_interval = 0;
  bool enrolled = false;
  bool offline_mode = false;
  bool standalone = false;
  uint64_t daemon_epoch_ns = 0;
  bool configured_enforcing = false;  // configured posture
  // "ok", "missing", "damaged" (the file did not load and another policy is
  // enforced in its place), "too_large", "over_bound" or
  // "unreadable_destination" (a network rule's destination does not read);
  // absent when
  // unknown or without a store.
  std::optional<std::string> local_policy_status;
  // For "damaged": "last_admitted", "starter_deny_rules" or "lockdown".
  std::optional<std::string> local_policy_in_force;
  // For "damaged": why the file did not load.
  std::optional<std::string> local_policy_error;
  // While the starter's denies or the lockdown stand in: which AI tools the
  // user added are known from the daemon's note, or that they may not be.
  std::optional<std::string> local_policy_added_tools;
  // For "too_large", "over_bound" and "unreadable_destination": the bound
  // the loaded file breaks (a destination that does not read first).
  std::optional<std::string> local_policy_bound;
  // The organisation's lists: "too_large" (those in force are past their
  // bound) or "refused_too_large" (the last policy sent was refused whole);
  // with the sentence that says why. What could not be read back is said
  // first: "last_admitted" (the kept policy did not read; its admitted copy
  // is in force and the whole policy is asked for again), "partly_in_force"
  // (some parts are known from neither; `org_policy_parts_not_in_force`
  // names them), "not_in_force" (no organisation list is known: only the
  // local policy is enforced until the server answers) or "lockdown" (one
  // was kept on this device and no copy is left: the AI tools are locked
  // down until the server answers). Then
  // "write_failed" (the policy in force, or its override, could not be
  // written to its kept file: it is written again until it succeeds, and a
  // restart before then enforces an older copy). Absent when all is well.
  std::optional<std::string> org_policy_status;
  std::optional<std::string> org_policy_bound;
  std::vector<std::string> org_policy_parts_not_in_force;
  // "ok", or "too_large" when the last compiled network state passed its
  // limit: the filter was given a state that withholds the rules and blocks
  // the AI tools' connections; then the size and the limit. "addresses_cut"
  // when it was given that state because a host a deny rule names lost
  // addresses to the cut (network_addresses_cut_names says which; the size
  // is then 0).
  std::optional<std::string> network_state_status;
  uint64_t network_state_bytes = 0;
  // Resolved addresses of the rules' host names that the network state
  // leaves out (all names together resolved to more than it carries), and
  // the names that lost some, in name order. Written only when some are:
  // the count of addresses and of names, and as many names as fit
  // their room in the reply (status_bounds::kCutHostNames).
  uint64_t network_addresses_cut = 0;
  std::vector<std::string> network_addresses_cut_hosts;
  // Of those, the names whose addresses kept from before did not read back
  // (a member of the wrong type, or no address): cut for that, not for the
  // budget, until they answer again. Written only when some are, as many
  // names as fit their room (status_bounds::kUnresolvedHostNames).
  std::vector<std::string> network_addresses_unread_hosts;
  // The rules' host names of which no address is known (never resolved, or
  // failing since the start with none kept from before), in name order:
  // their rules match no connection by address. Written only when some are:
  // the count and as many names as fit their room (status_bounds::kUnresolvedHostNames).
  std::vector<std::string> network_hosts_unresolved;
  uint64_t network_state_limit = 0;
  // What the network filter says it applies ("applied", "withheld", "none",
  // "undecodable", "unreported": also a state named without its digest),
  // "stale" (it applies another state than the one published, past the
  // delivery window or one this run never published) or "not_running"; and
  // the network plane as the management server is told it ("on", "off",
  // "not_used"). Absent where the daemon has no filter intake. With "stale":
  // the version the filter applies and the one the daemon published (the
  // filter's may be an earlier run's: not to be compared).
  std::optional<std::string> network_filter;
  std::optional<std::string> network_protection;
  std::optional<uint64_t> network_filter_version;
  std::optional<uint64_t> network_state_version;
  // With an organisation network policy in force: "ok", "too_large" when
  // it passes a bound added after it was stored (kept in force), or
  // "unreadable_destination" when it holds a destination that does not read
  // (kept in force, its deny closing every address), named in
  // `org_network_policy_bound`. Otherwise, in force or not, when the last one
  // sent was refused: "refused_too_large" (a bound or the rule cap) or
  // "refused_invalid" (it did not parse), the sentence saying why and
  // whether one stays in force.
  std::optional<std::string> org_network_policy_status;
  std::string org_network_policy_bound;
  // Team edition with a server configured: "ok", or why the daemon has no
  // link to it (it enforces what it has and keeps trying), with the
  // sentence in `server_link_reason`.
  std::optional<std::string> server_link_status;
  std::string server_link_reason;
  bool announcements_enabled = false;
  bool update_check_enabled = true;
  bool usage_ping_enabled = true;
  bool update_check_managed = false;
  bool usage_ping_managed = false;
  uint64_t update_feed_pull_seq = 0;
  bool update_feed_last_ok = false;
  uint64_t event_queue_drops = 0;
  // Log lines the system log did not take since the start (its socket full
  // or missing); they are still in the daemon's own log file.
  uint64_t log_lines_dropped = 0;
  // Events accepted for storing that the store refused (a full disk),
  // counted across restarts until they are recorded as lost, and since when
  // (ISO-8601 UTC; written only with a count).
  uint64_t event_store_failures = 0;
  std::string event_store_failures_since;
  // False when the count earlier runs kept did not read or was missing
  // beside an existing store: their losses are not known.
  bool event_store_failures_earlier_known = true;
  uint64_t policy_load_dropped_entries = 0;
  uint64_t policy_load_dropped_rules = 0;
  // Organisation deny entries in force that named an access this agent does
  // not know and were read in part (the known accesses, or every access);
  // written only when there are any.
  uint64_t policy_load_partial_denies = 0;
  // Organisation file rules in force whose every allow named an access this
  // agent does not know: they govern with nothing allowed. Written only
  // when there are any.
  uint64_t policy_load_closed_rules = 0;
  uint64_t file_acl_writer_wait_max_ms = 0;
  uint64_t file_acl_writer_slow_count = 0;
  uint64_t process_acl_writer_wait_max_ms = 0;
  uint64_t process_acl_writer_slow_count = 0;
  bool boot_reseed_in_progress = false;
  // "write_failed" while the watched processes kept for the next start
  // could not be written (held in memory, written again until it works);
  // at start, when the kept list did not read whole: "previous_copy" (its
  // previous copy was read instead), "partly_read" (only its whole entries
  // were read; with "previous_copy_unreadable" after it when its previous
  // copy did not read whole either, and what ran before is held as for a
  // lost list) or "lost" (neither read, or both and their journal gone on a
  // device that ran before: the processes that ran before the restart and
  // may be an AI tool's are watched until they exit; said while any runs);
  // "unreadable" while processes an older daemon found running unwatched
  // beside a list it lost still run. Absent otherwise. Where more
  // than one holds (an unreadable list and a full disk), the most severe;
  // `watched_processes_store_states` names each, most severe first
  // (written only when there are some).
  std::optional<std::string> watched_processes_store;
  std::vector<std::string> watched_processes_store_states;
  // The kept files set aside because they did not read (never written
  // over), as they are named now, newest first: every one still in the state
  // folder, whichever start set it aside, until someone removes it. Written
  // only when there are some.
  std::vector<std::string> kept_files_set_aside;
  int32_t pid = 0;
  int64_t blocked_24h = 0;  // negative is written as 0
  int64_t logged_24h = 0;
  bool db_flooded = false;
  int64_t db_retention_window_seconds = -1;
  int64_t db_max_rows = 0;
  int64_t db_retention_days_limit = 0;  // 0: none set, nothing goes by age
  // The retention the user set and the daemon keeps (0: none yet), and
  // whether the organisation's replaces it.
  int64_t event_retention_days = 0;
  bool event_retention_managed = false;
  // "unreadable" when the stored retention did not read (the days are then
  // 0 and nothing is removed by age); absent otherwise.
  std::optional<std::string> event_retention_status;
  // "ok", "damaged" (found damaged, kept in use), "replaced_damaged" (set
  // aside, a fresh store in use) or "in_memory" (no file could be used:
  // events last until the next start); with the kept file's name when one
  // was set aside.
  std::string event_store_status = "ok";
  std::string event_store_set_aside;
  // Enforcement state: nullopt without a backend (state 1, kind 2, "no_backend").
  bool has_backend = false;
  int32_t enforcement_state = 1;
  int32_t enforcement_kind = 2;
  std::string enforcement_reason = "no_backend";
};

// The status object. Each value keeps to its room in kStatusFields (texts
// cut with an ellipsis), so it fits kStatusReplyBuffer whole.
std::string BuildStatusReply(const StatusInputs& in);

// The capability list announced as `ctl_verbs`, as a JSON array text.
const char* StatusCtlVerbsJson();

}  // namespace vantorell::ctl
