/*
 * Maps the JSON text of one filter event to the fields of an EventRecord. ParseNetfilterJson reads
 * each member through Text or Integer, which give an empty string or 0 for a missing or wrongly
 * typed one, so only the object itself, event_type and sysext_event_uuid can cause a rejection.
 * The record is built in a local and moved to the caller at the very end.
 */
#include "daemon/store/netfilter_event_parse.h"

#include <rapidjson/document.h>

#include <ctime>

#include "daemon/core/base/city_hash.h"
#include "shared/json/json_parse.h"
#include "shared/time/utc_text.h"

namespace vantorell::netfilter {
namespace {

using Value = rapidjson::Value;

std::string Text(const rapidjson::Document& doc, const char* key) {
  const auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// An integer written without fraction or exponent within [0, max]; else 0.
// RapidJSON gives a number written with a fraction or exponent as a double.
uint64_t Integer(const rapidjson::Document& doc, const char* key, uint64_t max) {
  const auto it = doc.FindMember(key);
  // A number above max becomes 0 rather than being clamped: a remote_port of 70000 reads as no
  // port.
  if (it == doc.MemberEnd() || !it->value.IsNumber() || it->value.IsDouble()) return 0;
  if (it->value.IsUint64()) {
    const uint64_t v = it->value.GetUint64();
    return v <= max ? v : 0;
  }
  return 0;  // negative
}

}  // namespace

bool AcceptRemoteHost(std::string_view remote_ip, std::string_view host) {
  if (remote_ip == "::1" || remote_ip.substr(0, 4) == "127.") return false;
  if (host.empty() || host.size() > 255) return false;
  bool has_name_char = false;
  for (unsigned char c : host) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '-' && c != '_') return false;
    if (letter || c == '-' || c == '_') has_name_char = true;
  }
  return has_name_char;
}

bool ParseNetfilterJson(std::string_view body, EventRecord& record, std::string& error) {
  // A leading UTF-8 byte order mark is skipped before parsing; a body holding nothing else is then
  // empty and rejected.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  rapidjson::Document doc;
  if (body.empty() || !json::ParseJson(doc, body) || !doc.IsObject()) {
    error = "invalid JSON object";
    return false;
  }
  const std::string event_type = Text(doc, "event_type");
  if (event_type.empty()) {
    error = "missing event_type";
    return false;
  }
  EventRecord r;
  // The prefix moves into source: "local_x" gives source "local_x" and event type "x". Without
  // either prefix source keeps its default.
  if (event_type.rfind("local_", 0) == 0) {
    r.source = event_type;
    r.event_type = event_type.substr(6);
  } else if (event_type.rfind("org_", 0) == 0) {
    r.source = event_type;
    r.event_type = event_type.substr(4);
  } else {
    r.event_type = event_type;
  }
  const std::string action = Text(doc, "action");
  if (action == "deny") {
    r.action = "denied";
  } else if (action == "allow" || action == "implicit_allow_log") {
    r.action = "logged";
  } else {
    r.action = action;
  }
  const std::string remote_ip = Text(doc, "remote_ip");
  const std::string proto = Text(doc, "proto");
  const uint64_t port = Integer(doc, "remote_port", 65535);
  if (port != 0 && !remote_ip.empty() && !proto.empty()) {
    r.target_path = remote_ip + ":" + std::to_string(port) + "/" + proto;
  }
  // The range is that of uint32, so a pid above INT32_MAX wraps to a negative one: 4294967295 is
  // stored as -1.
  r.pid = static_cast<int32_t>(static_cast<uint32_t>(Integer(doc, "source_pid", 4294967295ull)));
  r.matched_rule_id = Text(doc, "matched_rule_id");
  // Tests the action as the file gave it, not the mapped one: "implicit_allow_log" is also stored
  // as "logged" but gets no rule_id.
  if (!r.matched_rule_id.empty() && (action == "deny" || action == "allow")) {
    r.rule_id = vantorell::RuleIdHash31(r.matched_rule_id);
  }
  r.sysext_event_uuid = Text(doc, "sysext_event_uuid");
  r.attribution_source = Text(doc, "attribution_source");
  r.flow_identifier = Text(doc, "flow_identifier");
  r.argv_chain = Text(doc, "argv_chain");
  const std::string host = Text(doc, "remote_host");
  if (AcceptRemoteHost(remote_ip, host)) r.remote_host = host;
  if (r.sysext_event_uuid.empty()) {
    error = "missing or empty sysext_event_uuid";
    return false;
  }
  // The store cuts only its six long fields; a file may be up to its size
  // cap, so every other text it gives is held to the same length here and
  // no single row can outgrow a reply page.
  for (std::string* text : {&r.event_type, &r.source, &r.action, &r.matched_rule_id, &r.sysext_event_uuid,
                            &r.attribution_source, &r.flow_identifier}) {
    // Runs after RuleIdHash31, so the rule id comes from the full matched_rule_id even when the
    // stored text is cut.
    TruncateLongField(*text);
  }
  r.timestamp = vantorell::utc_text::Now();
  record = std::move(r);
  return true;
}

}  // namespace vantorell::netfilter
