// One flow event as the filter writes it into the shared container; the
// daemon reads these files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::netfilter {

struct NetfilterEventRecord {
  std::string sysext_event_uuid;
  std::string attribution_source;
  std::string flow_identifier;
  int32_t source_pid = 0;
  uint64_t task_cookie = 0;
  std::string ancestor_root;
  std::string remote_ip;
  uint16_t remote_port = 0;
  std::string proto;
  std::string action;
  std::string matched_rule_id;
  std::string event_type;
  uint64_t timestamp_ns = 0;
  std::string argv_chain;
  std::string remote_host;
  friend bool operator==(const NetfilterEventRecord&, const NetfilterEventRecord&) = default;
};

// Compact JSON with all 15 keys.
std::string EncodeEventRecord(const NetfilterEventRecord& record);

// The format's reading rules: a JSON object with the 13 keys from
// sysext_event_uuid to timestamp_ns present with their types (integers
// within their widths); argv_chain and remote_host may be missing.
std::optional<NetfilterEventRecord> DecodeEventRecord(std::string_view text);

}  // namespace vantorell::netfilter
