// The body the daemon posts to the management server's policy sync and the
// parsed reply. The request is built fresh for every sync and discarded
// after it; the reply is parsed only from an HTTP 200 answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell {

// One protection plane as the server sees it. state: 0 "on", 1 "off",
// 2 "not_available", 3 "not_used"; any other value is sent as "off".
struct ProtectionPlane {
  int state = 1;
  std::string reason;  // sent only for "off" and "not_available" ("other" when empty)
};

// The state as it is sent: "on", "off", "not_available" or "not_used".
const char* ProtectionPlaneStateText(int state);

// The request's `protection` block: what is really on right now.
struct ProtectionReport {
  ProtectionPlane exec;
  ProtectionPlane file;
  ProtectionPlane network;
  bool learning = true;  // mode "learning" (else "enforce")
  bool break_glass = false;
};

inline constexpr const char kNetworkAclSlotCapability[] = "network_acl_slot_v1";

struct SyncPolicyRequest {
  std::string device_uid;
  int32_t policy_version = 0;
  int32_t override_version = 0;
  std::string hostname;
  std::string os;
  std::string os_version;
  std::string arch;
  std::string ip;
  std::string agent_version;
  // Raw text of the self-update result file; sent (re-serialised) only when
  // it parses as JSON, which sets the shipped flag.
  std::string last_update_result;
  mutable bool last_update_result_shipped = false;
  // {"request_uid","status","rows"} of the first finished raw pull; sent only
  // when it parses as an object, which sets the shipped flag.
  std::string raw_pull_result;
  mutable bool raw_pull_result_shipped = false;
  std::string instance_id;
  std::optional<ProtectionReport> protection;
  std::string console_user;
  std::string serial_number;
  std::string model;
  int64_t boot_time = 0;
  int32_t installed_artifact_id = 0;
  int64_t pending_event_count = -1;   // sent when >= 0
  int64_t pending_rollup_count = -1;  // sent when >= 0
  int32_t wait_seconds = 0;           // long-poll wait; 0 = answer at once
  std::vector<std::string> policy_capabilities{kNetworkAclSlotCapability};

  // The compact JSON body, keys in their fixed order. Clears and then sets
  // the two shipped flags (the only fields it changes).
  std::string ToJSON() const;
};

struct SyncPolicyResponse {
  int32_t status = 0;

  bool has_policy = false;
  std::string process_acl;     // JSON object text, empty when absent
  std::string file_acl;        // JSON object text, empty when absent
  std::string agent_settings;  // JSON object text, empty when absent
  std::string network_acl;     // JSON object text, empty when absent
  int32_t policy_version = 0;
  // Why the policy does not read as one ("is a string, not an object") or
  // its version does not ("has no version", "has a version that is not a
  // whole number above 0"); empty when it reads. A policy without a version
  // it can be acknowledged by is refused whole.
  std::string policy_version_refused;
  // Parts present as something other than an object or null (a string, an
  // array, a number, a boolean): "network_acl (array)", in the order above.
  // Such a part was sent, so it is neither absent nor empty: it failed to
  // parse, and its text above stays empty.
  std::vector<std::string> misshapen_parts;
  // Whether `part` ("process_acl", ...) is among them.
  bool PartMisshapen(std::string_view part) const;

  bool has_override = false;
  std::string override_policy;  // JSON object text
  int32_t override_version = 0;
  // An override sent that does not read whole (not an object, no integer
  // version, a version above 0 without a `policy_json` object): why, in
  // words. It is then not taken (has_override stays false): neither applied
  // nor acknowledged, the override in force stays.
  std::string override_refusal;

  bool has_agent_update = false;
  std::string target_version;
  std::string download_url;
  std::string sha256;
  int64_t size_bytes = 0;
  int32_t jitter_seconds = 0;
  int32_t target_artifact_id = 0;
  std::string sig_url;
  int32_t previous_artifact_id = 0;
  std::string previous_version;
  std::string previous_url;
  std::string previous_sig_url;
  std::string previous_sha256;
  int64_t previous_size_bytes = 0;

  bool has_last_update_result_ack = false;
  bool last_update_result_stored = false;

  bool has_raw_pull = false;  // only when request_uid, from and to are all non-empty
  std::string raw_pull_request_uid;
  std::string raw_pull_from;
  std::string raw_pull_to;

  bool has_raw_pull_result_ack = false;
  bool raw_pull_result_stored = false;

  bool long_poll_supported = false;  // long_poll.max_wait is an integer > 0
  int32_t long_poll_max_wait = 0;

  // Set when some object in the reply names a member twice ("duplicate key
  // 'rules'"): such a reply reads two ways, so none of it is taken. A policy
  // it carries is refused (`policy_version_refused`), an override too
  // (`override_refusal`); nothing else in it is read.
  std::string repeated_member;

  // Resets every field, then reads the reply. False for a null or empty
  // text, text that is not JSON, or JSON whose root is not an object; keys
  // of the wrong type are skipped one by one, except the policy's parts,
  // which are listed in `misshapen_parts`. A reply that repeats a member
  // reads (true) but is refused whole: see `repeated_member`.
  bool ParseFromJSON(const char* json);
};

}  // namespace vantorell
