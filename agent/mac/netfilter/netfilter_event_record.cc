/*
 * Converts a flow event to one JSON object and back. Both directions spell out the keys by hand,
 * so a key changed on one side must change on the other. Decoding fills a record field by field
 * while one flag gathers failures, and the record is handed out only if that flag survives the
 * last field.
 */
#include "netfilter/netfilter_event_record.h"

#include <rapidjson/document.h>

#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::netfilter {

std::string EncodeEventRecord(const NetfilterEventRecord& r) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("sysext_event_uuid").String(r.sysext_event_uuid);
  w.Key("attribution_source").String(r.attribution_source);
  w.Key("flow_identifier").String(r.flow_identifier);
  w.Key("source_pid").Int(r.source_pid);
  w.Key("task_cookie").Uint(r.task_cookie);
  w.Key("ancestor_root").String(r.ancestor_root);
  w.Key("remote_ip").String(r.remote_ip);
  w.Key("remote_port").Uint(r.remote_port);
  w.Key("proto").String(r.proto);
  w.Key("action").String(r.action);
  w.Key("matched_rule_id").String(r.matched_rule_id);
  w.Key("event_type").String(r.event_type);
  w.Key("timestamp_ns").Uint(r.timestamp_ns);
  w.Key("argv_chain").String(r.argv_chain);
  w.Key("remote_host").String(r.remote_host);
  w.EndObject();
  return w.Take();
}

std::optional<NetfilterEventRecord> DecodeEventRecord(std::string_view text) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) return std::nullopt;
  NetfilterEventRecord r;
  bool ok = true;
  // A missing optional key leaves the field empty, but a key that is present with a non-string
  // value, null included, fails the record even when optional.
  auto str = [&](const char* key, std::string& out, bool required) {
    const auto it = doc.FindMember(key);
    if (it == doc.MemberEnd()) {
      ok = ok && !required;
      return;
    }
    if (!it->value.IsString()) {
      ok = false;
      return;
    }
    // The explicit length keeps a string with an embedded NUL whole.
    out.assign(it->value.GetString(), it->value.GetStringLength());
  };
  auto member = [&](const char* key) -> const rapidjson::Value* {
    const auto it = doc.FindMember(key);
    return it == doc.MemberEnd() ? nullptr : &it->value;
  };
  str("sysext_event_uuid", r.sysext_event_uuid, true);
  str("attribution_source", r.attribution_source, true);
  str("flow_identifier", r.flow_identifier, true);
  const auto* pid = member("source_pid");
  // IsInt holds only for integers that fit 32 signed bits, so 3000000000 or 1.5 fails the record.
  if (pid && pid->IsInt()) {
    r.source_pid = pid->GetInt();
  } else {
    ok = false;
  }
  const auto* cookie = member("task_cookie");
  if (cookie && cookie->IsUint64()) {
    r.task_cookie = cookie->GetUint64();
  } else {
    ok = false;
  }
  str("ancestor_root", r.ancestor_root, true);
  str("remote_ip", r.remote_ip, true);
  const auto* port = member("remote_port");
  // The range is tested before the cast, which would otherwise turn 65536 into port 0.
  if (port && port->IsUint() && port->GetUint() <= 65535) {
    r.remote_port = static_cast<uint16_t>(port->GetUint());
  } else {
    ok = false;
  }
  str("proto", r.proto, true);
  str("action", r.action, true);
  str("matched_rule_id", r.matched_rule_id, true);
  str("event_type", r.event_type, true);
  const auto* ts = member("timestamp_ns");
  if (ts && ts->IsUint64()) {
    r.timestamp_ns = ts->GetUint64();
  } else {
    ok = false;
  }
  str("argv_chain", r.argv_chain, false);
  str("remote_host", r.remote_host, false);
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace vantorell::netfilter
