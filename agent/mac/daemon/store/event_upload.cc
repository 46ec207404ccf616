/*
 * Turns event records into the JSON bodies of the event report. SerializeEventBatchLimited hands
 * the records, the byte cap and WriteEventObject to the shared batch serializer, which uses that
 * function as its per-event writer. String values pass through UntilNul first, and the argument
 * chain also goes through redaction.
 */
#include "daemon/store/event_upload.h"

#include "daemon/store/argv_redaction.h"
#include "daemon/store/json_batch.h"
#include "daemon/store/json_field.h"

using store_json::UntilNul;
using vantorell::json::JsonWriter;

namespace {

// Leaves the key out entirely when the value is empty, so the object carries no empty string for
// it.
void OptionalString(JsonWriter& w, const char* key, const std::string& value) {
  const std::string_view v = UntilNul(value);
  if (!v.empty()) w.Key(key).String(v);
}

}  // namespace

void WriteEventObject(JsonWriter& w, const EventRecord& e) {
  w.BeginObject();
  w.Key("event_type").String(UntilNul(e.event_type));
  w.Key("timestamp").String(UntilNul(e.timestamp));
  w.Key("pid").Uint(static_cast<uint32_t>(e.pid));
  w.Key("ppid").Uint(static_cast<uint32_t>(e.ppid));
  w.Key("uid").Uint(e.uid);
  w.Key("parent_path").String(UntilNul(e.parent_path));
  w.Key("target_path").String(UntilNul(e.target_path));
  const std::string_view sha = UntilNul(e.target_sha256);
  // This key is written even without a hash, with null as its value, unlike the optional fields
  // below, which vanish when empty.
  w.Key("target_sha256");
  if (sha.empty()) w.Null();
  else w.String(sha);
  OptionalString(w, "access_mode", e.access_mode);
  w.Key("rule_id").Int(e.rule_id);
  w.Key("action").String(UntilNul(e.action));
  w.Key("working_mode").Int(e.working_mode);
  OptionalString(w, "source", e.source);
  OptionalString(w, "secondary_path", e.secondary_path);
  const std::string_view argv = UntilNul(e.argv_chain);
  if (!argv.empty()) w.Key("argv_chain").String(vantorell::RedactArgvForUpload(argv));
  OptionalString(w, "matched_rule_id", e.matched_rule_id);
  OptionalString(w, "event_uid", e.event_uid);
  OptionalString(w, "rollup_uid", e.rollup_uid);
  w.EndObject();
}

std::string SerializeEventBatchLimited(const char* device_uid, const EventRecord* events, int32_t count,
                                       uint64_t max_bytes, int32_t* included) {
  return store_json::SerializeBatchLimited(device_uid, "events", events, count, max_bytes, included, WriteEventObject);
}
