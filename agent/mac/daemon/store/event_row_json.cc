#include "daemon/store/event_row_json.h"

#include "daemon/store/json_field.h"

using vantorell::json::JsonWriter;

namespace {

// Each text value ends at its first NUL and is cut as the store cuts a long
// field: a row stored over that limit (by an older intake, or by anything
// else that wrote the database) must not make a reply the clients refuse.
std::string_view ReplyText(const std::string& text, std::string& cut) {
  const std::string_view value = store_json::UntilNul(text);
  const size_t keep = LongFieldKeptBytes(value);
  if (keep == value.size()) return value;
  cut.assign(value.substr(0, keep));
  cut.append(kEventTruncatedMarker);
  return cut;
}

}  // namespace

void WriteEventRowJson(JsonWriter& w, const EventRecord& e) {
  std::string cut;  // holds a cut value until the writer has copied it
  auto text = [&cut](const std::string& value) { return ReplyText(value, cut); };
  w.BeginObject();
  w.Key("id").Int(e.id);
  w.Key("event_type").String(text(e.event_type));
  w.Key("timestamp").String(text(e.timestamp));
  w.Key("pid").Uint(static_cast<uint32_t>(e.pid));
  w.Key("ppid").Uint(static_cast<uint32_t>(e.ppid));
  w.Key("uid").Uint(e.uid);
  w.Key("parent_path").String(text(e.parent_path));
  w.Key("target_path").String(text(e.target_path));
  w.Key("target_sha256").String(text(e.target_sha256));
  w.Key("access_mode").String(text(e.access_mode));
  w.Key("rule_id").Int(e.rule_id);
  w.Key("action").String(text(e.action));
  w.Key("working_mode").Int(e.working_mode);
  w.Key("source").String(text(e.source));
  w.Key("secondary_path").String(text(e.secondary_path));
  w.Key("argv_chain").String(text(e.argv_chain));
  w.Key("matched_rule_id").String(text(e.matched_rule_id));
  w.Key("ancestor_chain").String(text(e.ancestor_chain));
  w.Key("sysext_event_uuid").String(text(e.sysext_event_uuid));
  w.Key("attribution_source").String(text(e.attribution_source));
  w.Key("flow_identifier").String(text(e.flow_identifier));
  w.Key("remote_host").String(text(e.remote_host));
  w.EndObject();
}

std::string EventRowJson(const EventRecord& e) {
  JsonWriter w;
  WriteEventRowJson(w, e);
  return w.Take();
}
