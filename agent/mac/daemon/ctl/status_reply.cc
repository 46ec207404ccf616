/*
 * Turns a StatusInputs snapshot into the daemon's one-line JSON status reply. BuildStatusReply
 * feeds the values in a fixed order to a small writer, which cuts free texts and name lists to the
 * room their key allows, so that the total stays within kStatusReplyBuffer. Values that do not
 * apply have their key left out, not written as null. The list of verbs the control socket
 * announces is built once from the shared verb table and also offered on its own.
 */
#include "daemon/ctl/status_reply.h"

#include "shared/json/capped_text.h"
#include "shared/json/json_text.h"
#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::ctl {

namespace {

// The announced verbs in table order, each followed by its capabilities.
std::string AnnouncedVerbsJson() {
  std::string out = "[";
  auto add = [&out](std::string_view name) {
    // Only the opening bracket is there before the first name, so a size above 1 means an earlier
    // entry needs a comma after it.
    if (out.size() > 1) out += ',';
    json::AppendQuoted(out, name);
  };
  for (const protocol::CtlVerbInfo& verb : protocol::kCtlVerbs) {
    if (!verb.announced) continue;
    add(verb.name);
    for (const protocol::CtlCapability& capability : protocol::kCtlCapabilities) {
      // Capabilities are matched by verb, so those of a verb that is not announced are left out
      // with it.
      if (capability.verb == verb.verb) add(capability.name);
    }
  }
  out += ']';
  return out;
}

}  // namespace

const char* StatusCtlVerbsJson() {
  // Built on the first call and kept for the life of the process, so the returned pointer stays
  // valid and callers must not free it. Initialisation of a function-local static is thread-safe,
  // so the first calls may come from several threads.
  static const std::string announced = AnnouncedVerbsJson();
  return announced.c_str();
}

namespace {

// `value` quoted in at most `room` bytes as written: whole when it fits,
// else its first characters that fit followed by an ellipsis (escapes can
// make a character take up to six bytes, so the cut is measured written).
std::string QuotedWithin(std::string_view value, size_t room) {
  std::string quoted = json::Quote(value);
  if (quoted.size() <= room) return quoted;
  const auto cut = [value](size_t limit) {
    return json::Quote(std::string(value.substr(0, json::CutLength(value, limit))) + "\u2026");
  };
  // The longest cut that fits: its written size grows with what it keeps.
  size_t fits = 0;
  // The search keeps `fits` as a cut that fits and `over` as one that does not. The full length
  // needs no test: the value was too long even without the ellipsis. Ten plain letters in a room
  // of 10, with the ellipsis written as three bytes, take mid + 5 bytes: 5 fits, 7 and 6 do not,
  // so five letters stay.
  size_t over = value.size();
  while (over - fits > 1) {
    const size_t mid = fits + (over - fits) / 2;
    (cut(mid).size() <= room ? fits : over) = mid;
  }
  quoted = cut(fits);
  // A cut of 0 was assumed to fit, never measured. When the room is too small even for the quoted
  // ellipsis, an empty string is written, so the key still has a valid value.
  return quoted.size() <= room ? quoted : std::string("\"\"");
}

// Builds the reply object key by key. Each value method calls Key first, which writes the opening
// brace or the comma, so a key must be followed by exactly one value. The closing brace is left to
// the caller, who checks the size before adding it.
class StatusText {
 public:
  void Key(const StatusKey& key) {
    out_ += first_ ? "{\"" : ",\"";
    first_ = false;
    out_ += key.name;
    out_ += "\":";
  }
  void Int(const StatusKey& key, long long v) {
    Key(key);
    out_ += std::to_string(v);
  }
  void Uint(const StatusKey& key, unsigned long long v) {
    Key(key);
    out_ += std::to_string(v);
  }
  void Bool(const StatusKey& key, bool v) {
    Key(key);
    out_ += v ? "true" : "false";
  }
  // Cut to the key's room.
  void Text(const StatusKey& key, std::string_view v) {
    Key(key);
    out_ += QuotedWithin(v, key.value_max);
  }
  // A value this file writes itself, within the key's room by construction.
  void Raw(const StatusKey& key, const char* raw) {
    Key(key);
    out_ += raw;
  }
  // The names that fit the key's room as written, whole, in their order.
  void Names(const StatusKey& key, const std::vector<std::string>& names) {
    std::string list = "[";
    std::string quoted;
    for (const std::string& name : names) {
      quoted.clear();
      json::AppendQuoted(quoted, name);
      // The 2 is for a comma and the closing bracket. With a room of 10, `["ab"` takes 5 bytes and
      // `"cd"` 4 more, and 5 + 4 + 2 = 11 ends the list at `["ab"]`. Stopping here, not skipping
      // to a shorter name, keeps the list an unbroken start of the input.
      if (list.size() + quoted.size() + 2 > key.value_max) break;
      if (list.size() > 1) list += ',';
      list += quoted;
    }
    list += ']';
    Raw(key, list.c_str());
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string BuildStatusReply(const StatusInputs& in) {
  // State 0 counts as enforcing only with a backend. Without one, the setup state is
  // "enforcement_unavailable" whatever the kind says; with one, a nonzero state and kind 1 give
  // "needs_full_disk_access".
  const bool enforcing_state = in.has_backend && in.enforcement_state == 0;
  const char* setup_state = enforcing_state ? "ok"
                            : (in.has_backend && in.enforcement_kind == 1) ? "needs_full_disk_access"
                                                                           : "enforcement_unavailable";
  StatusText s;
  s.Int("working_mode", in.working_mode);
  s.Bool("break_glass", in.break_glass);
  s.Int("policy_version", in.policy_version);
  s.Text("device_uid", in.device_uid);
  s.Int("heartbeat_interval", in.heartbeat_interval);
  s.Bool("enrolled", in.enrolled);
  s.Bool("offline_mode", in.offline_mode);
  s.Bool("standalone", in.standalone);
  s.Uint("daemon_epoch_ns", in.daemon_epoch_ns);
  s.Raw("daemon_version", "\"1.3.0\"");
  s.Raw("configured_posture", in.configured_enforcing ? "\"enforcing\"" : "\"observing\"");
  // Follows from the settings alone: enforcing configured with break-glass on gives "enforcing"
  // above and "observing" here. Whether the backend really enforces is told by enforcement_active
  // further down.
  s.Raw("effective_posture", (!in.break_glass && in.configured_enforcing) ? "\"enforcing\"" : "\"observing\"");
  if (in.local_policy_status) s.Text("local_policy_status", *in.local_policy_status);
  if (in.local_policy_in_force) s.Text("local_policy_in_force", *in.local_policy_in_force);
  // A load error can quote the file: cut, so the reply keeps its room.
  if (in.local_policy_error) s.Text("local_policy_error", *in.local_policy_error);
  if (in.local_policy_added_tools) s.Text("local_policy_added_tools", *in.local_policy_added_tools);
  if (in.local_policy_bound) s.Text("local_policy_bound", *in.local_policy_bound);
  if (in.org_policy_status) s.Text("org_policy_status", *in.org_policy_status);
  if (in.org_policy_bound) s.Text("org_policy_bound", *in.org_policy_bound);
  if (!in.org_policy_parts_not_in_force.empty()) {
    s.Names("org_policy_parts_not_in_force", in.org_policy_parts_not_in_force);
  }
  if (in.network_state_status) {
    s.Text("network_state_status", *in.network_state_status);
    // The size and its limit are added only when the status is something other than "ok".
    if (*in.network_state_status != "ok") {
      s.Uint("network_state_bytes", in.network_state_bytes);
      s.Uint("network_state_limit", in.network_state_limit);
    }
  }
  if (in.network_addresses_cut > 0) {
    s.Uint("network_addresses_cut", in.network_addresses_cut);
    // The count comes from the whole list, while the names after it may be cut to their room, so a
    // reader can tell that some are missing.
    s.Uint("network_addresses_cut_hosts", in.network_addresses_cut_hosts.size());
    s.Names("network_addresses_cut_names", in.network_addresses_cut_hosts);
    if (!in.network_addresses_unread_hosts.empty())
      s.Names("network_addresses_unread_names", in.network_addresses_unread_hosts);
  }
  if (!in.network_hosts_unresolved.empty()) {
    s.Uint("network_hosts_unresolved", in.network_hosts_unresolved.size());
    s.Names("network_hosts_unresolved_names", in.network_hosts_unresolved);
  }
  if (in.network_filter) s.Text("network_filter", *in.network_filter);
  if (in.network_protection) s.Text("network_protection", *in.network_protection);
  if (in.network_filter_version) s.Uint("network_filter_version", *in.network_filter_version);
  if (in.network_state_version) s.Uint("network_state_version", *in.network_state_version);
  if (in.org_network_policy_status) {
    s.Text("org_network_policy_status", *in.org_network_policy_status);
    // The bound goes out only with a status other than "ok", as the reason does for the server
    // link below.
    if (*in.org_network_policy_status != "ok") s.Text("org_network_policy_bound", in.org_network_policy_bound);
  }
  if (in.server_link_status) {
    s.Text("server_link_status", *in.server_link_status);
    if (*in.server_link_status != "ok") s.Text("server_link_reason", in.server_link_reason);
  }
  s.Bool("announcements_enabled", in.announcements_enabled);
  s.Bool("update_check_enabled", in.update_check_enabled);
  s.Bool("usage_ping_enabled", in.usage_ping_enabled);
  s.Bool("update_check_managed", in.update_check_managed);
  s.Bool("usage_ping_managed", in.usage_ping_managed);
  s.Uint("update_feed_pull_seq", in.update_feed_pull_seq);
  s.Bool("update_feed_last_ok", in.update_feed_last_ok);
  s.Uint("event_queue_drops", in.event_queue_drops);
  s.Uint("log_lines_dropped", in.log_lines_dropped);
  s.Uint("event_store_failures", in.event_store_failures);
  // The start time needs both a nonzero count and a known time; otherwise the key is absent.
  if (in.event_store_failures > 0 && !in.event_store_failures_since.empty()) {
    s.Text("event_store_failures_since", in.event_store_failures_since);
  }
  // The count kept across restarts was lost: what earlier runs could not
  // store is not known, and is not taken for none.
  if (!in.event_store_failures_earlier_known) s.Text("event_store_failures_earlier", "not_known");
  s.Uint("policy_load_dropped_entries", in.policy_load_dropped_entries);
  s.Uint("policy_load_dropped_rules", in.policy_load_dropped_rules);
  // Unlike the two dropped counts above, which are written even at zero, this one and the next
  // appear only when there is something to report.
  if (in.policy_load_partial_denies > 0) s.Uint("policy_load_partial_denies", in.policy_load_partial_denies);
  if (in.policy_load_closed_rules > 0) s.Uint("policy_load_closed_rules", in.policy_load_closed_rules);
  s.Uint("file_acl_writer_wait_max_ms", in.file_acl_writer_wait_max_ms);
  s.Uint("file_acl_writer_slow_count", in.file_acl_writer_slow_count);
  s.Uint("process_acl_writer_wait_max_ms", in.process_acl_writer_wait_max_ms);
  s.Uint("process_acl_writer_slow_count", in.process_acl_writer_slow_count);
  s.Bool("boot_reseed_in_progress", in.boot_reseed_in_progress);
  if (in.watched_processes_store) s.Text("watched_processes_store", *in.watched_processes_store);
  if (!in.watched_processes_store_states.empty()) {
    s.Names("watched_processes_store_states", in.watched_processes_store_states);
  }
  if (!in.kept_files_set_aside.empty()) {
    // The names are cut to the room they have; the count is all of them.
    s.Names("kept_files_set_aside", in.kept_files_set_aside);
    s.Uint("kept_files_set_aside_count", in.kept_files_set_aside.size());
  }
  s.Int("pid", in.pid);
  // A negative count is written as 0, so -1 never reaches a reader as a number of events.
  s.Int("blocked_24h", in.blocked_24h < 0 ? 0 : in.blocked_24h);
  s.Int("logged_24h", in.logged_24h < 0 ? 0 : in.logged_24h);
  s.Bool("db_flooded", in.db_flooded);
  s.Int("db_retention_window_seconds", in.db_retention_window_seconds);
  s.Int("db_max_rows", in.db_max_rows);
  s.Int("db_retention_days_limit", in.db_retention_days_limit);
  s.Int("event_retention_days", in.event_retention_days);
  s.Bool("event_retention_managed", in.event_retention_managed);
  if (in.event_retention_status) s.Text("event_retention_status", *in.event_retention_status);
  s.Text("event_store_status", in.event_store_status);
  if (!in.event_store_set_aside.empty()) s.Text("event_store_set_aside", in.event_store_set_aside);
  s.Text("setup_state", setup_state);
  // Without a backend the given reason is ignored and "no_backend" is written in its place.
  s.Text("setup_reason", in.has_backend ? in.enforcement_reason : std::string("no_backend"));
  s.Bool("enforcement_active", enforcing_state);
  s.Int("path_grammar", 2);
  // Its length grows with the shared verb table and nothing cuts it, so adding verbs or
  // capabilities uses up room that the check below measures.
  s.Raw("ctl_verbs", StatusCtlVerbsJson());
  // Every value keeps to its room, so this cannot happen; were a raw value to
  // outgrow its room, the reply says so rather than arrive cut.
  if (s.str().size() >= kStatusReplyBuffer - 1) {
    return "{\"error\":\"Orvane's status didn't fit in one reply, so it wasn't sent.\",\"code\":"
           "\"status_truncated\"}";
  }
  s.str() += '}';
  return s.str();
}

}  // namespace vantorell::ctl
