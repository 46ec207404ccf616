#include "daemon/store/event_row_json.h"

#include "daemon/store/json_field.h"

using store_json::UntilNul;
using vantorell::json::JsonWriter;

void WriteEventRowJson(JsonWriter& w, const EventRecord& e) {
  w.BeginObject();
  w.Key("id").Int(e.id);
  w.Key("event_type").String(UntilNul(e.event_type));
  w.Key("timestamp").String(UntilNul(e.timestamp));
  w.Key("pid").Uint(static_cast<uint32_t>(e.pid));
  w.Key("ppid").Uint(static_cast<uint32_t>(e.ppid));
  w.Key("uid").Uint(e.uid);
  w.Key("parent_path").String(UntilNul(e.parent_path));
  w.Key("target_path").String(UntilNul(e.target_path));
  w.Key("target_sha256").String(UntilNul(e.target_sha256));
  w.Key("access_mode").String(UntilNul(e.access_mode));
  w.Key("rule_id").Int(e.rule_id);
  w.Key("action").String(UntilNul(e.action));
  w.Key("working_mode").Int(e.working_mode);
  w.Key("source").String(UntilNul(e.source));
  w.Key("secondary_path").String(UntilNul(e.secondary_path));
  w.Key("argv_chain").String(UntilNul(e.argv_chain));
  w.Key("matched_rule_id").String(UntilNul(e.matched_rule_id));
  w.Key("ancestor_chain").String(UntilNul(e.ancestor_chain));
  w.Key("sysext_event_uuid").String(UntilNul(e.sysext_event_uuid));
  w.Key("attribution_source").String(UntilNul(e.attribution_source));
  w.Key("flow_identifier").String(UntilNul(e.flow_identifier));
  w.Key("remote_host").String(UntilNul(e.remote_host));
  w.EndObject();
}

std::string EventRowJson(const EventRecord& e) {
  JsonWriter w;
  WriteEventRowJson(w, e);
  return w.Take();
}
