#include "daemon/core/agent_settings.h"

#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <limits>

#include "daemon/core/base/logger.h"
#include "shared/json/json_parse.h"

namespace vantorell {

namespace {

using Value = rapidjson::Value;

// First occurrence of a key wins.
const Value* Find(const Value& object, const char* key) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (it->name.GetStringLength() == std::strlen(key) &&
        std::memcmp(it->name.GetString(), key, it->name.GetStringLength()) == 0) {
      return &it->value;
    }
  }
  return nullptr;
}

bool AsInt32(const Value* v, int32_t& out) {
  if (!v || !v->IsInt()) return false;  // IsInt: integer that fits int32 (no fractions)
  out = v->GetInt();
  return true;
}

bool AsInt64(const Value* v, int64_t& out) {
  if (!v || !v->IsInt64()) return false;
  out = v->GetInt64();
  return true;
}

// What a value is, for the sentence that refuses it.
std::string Describe(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return "a boolean";
  if (v.IsString()) return "a string";
  if (v.IsArray()) return "an array";
  if (v.IsObject()) return "an object";
  if (v.IsInt64()) return "the number " + std::to_string(v.GetInt64());
  return "a number that is not a whole 32-bit one";
}

// A setting whose fallback would loosen enforcement: the default of a fresh
// record is learning mode, break glass allowed, local decisions kept off the
// server. Sent but not one of its values, it is no setting at all rather
// than that default. Empty when the value is absent or good.
std::string LooseningValueError(const Value& doc) {
  if (const Value* v = Find(doc, "working_mode"); v && !(v->IsInt() && (v->GetInt() == 0 || v->GetInt() == 1))) {
    return "working_mode is " + Describe(*v) + "; expected the integer 0 or 1";
  }
  for (const char* key : {"break_glass_enabled", "local_policy_audit_upload"}) {
    if (const Value* v = Find(doc, key); v && !v->IsBool()) {
      return std::string(key) + " is " + Describe(*v) + "; expected true or false";
    }
  }
  return std::string();
}

}  // namespace

bool AgentSettings::LoadFromJSON(const char* json, std::string* error) { return Load(json, error); }

bool AgentSettings::Load(const char* json, std::string* error) {
  if (error) error->clear();
  if (!json || json[0] == '\0') {
    if (error) *error = "it is empty";
    return false;
  }
  rapidjson::Document doc;
  // Trailing content after the root is a parse error, and so is a byte-order mark.
  if (!vantorell::json::ParseJson(doc, std::string_view(json),
                                  {.byte_order_mark = vantorell::json::ByteOrderMark::kKept}) ||
      !doc.IsObject()) {
    if (error) *error = "it is not one JSON object";
    return false;
  }
  if (std::string why = LooseningValueError(doc); !why.empty()) {
    if (error) *error = std::move(why);
    return false;
  }

  int32_t i = 0;
  int64_t l = 0;
  if (AsInt32(Find(doc, "working_mode"), i) && (i == 0 || i == 1)) {
    working_mode = i;
    working_mode_set = true;
  }
  if (const Value* v = Find(doc, "break_glass_enabled"); v && v->IsBool()) break_glass_enabled = v->GetBool();
  if (AsInt32(Find(doc, "heartbeat_interval"), i) && i >= 10 && i <= 86400) heartbeat_interval = i;
  if (AsInt32(Find(doc, "event_batch_size"), i) && i >= 1 && i <= 2000) event_batch_size = i;
  if (const Value* v = Find(doc, "log_level"); v && v->IsString()) {
    std::string level(v->GetString(), v->GetStringLength());
    if (level == "debug" || level == "info" || level == "warn" || level == "error") log_level = level;
  }
  if (const Value* v = Find(doc, "local_policy_audit_upload"); v && v->IsBool()) {
    local_policy_audit_upload = v->GetBool();
  }
  if (const Value* v = Find(doc, "event_rollup_enabled"); v && v->IsBool()) event_rollup_enabled = v->GetBool();
  if (AsInt32(Find(doc, "event_rollup_min_count"), i) && i >= 2 && i <= 10000) event_rollup_min_count = i;
  // Sent but not read (a string, a value out of range), the organisation's
  // retention is not known: taken for "none", the local values would remove
  // events the organisation keeps.
  const Value* days = Find(doc, "event_retention_days");
  const Value* rows = Find(doc, "event_store_max_rows");
  const bool days_read = AsInt32(days, i) && i >= 1 && i <= 365;
  const bool rows_read = AsInt64(rows, l) && l >= 10000 && l <= 500000;
  event_retention_days_override = days_read ? i : 0;
  event_store_max_rows_override = rows_read ? l : 0;
  event_retention_not_known = (days != nullptr && !days_read) || (rows != nullptr && !rows_read);
  {
    const Value* v = Find(doc, "ai_tool_scan");
    ai_tool_scan = (v && v->IsBool()) ? v->GetBool() : true;
  }
  {
    const Value* v = Find(doc, "report_console_user");
    report_console_user = (v && v->IsBool()) ? v->GetBool() : true;
  }
  if (Find(doc, "applist_evaluator_enabled")) {
    log_printf("agent_settings: ignoring legacy field 'applist_evaluator_enabled' (always true post-cleanup)\n");
  }
  if (Find(doc, "local_policy_mode")) {
    log_printf("agent_settings: ignoring legacy field 'local_policy_mode' (slot-based authority post-cleanup)\n");
  }
  raw_json = json;
  return true;
}

bool AgentSettings::LoadOverrideFromJSON(const char* json, std::string* error) {
  std::string saved_raw = raw_json;
  int32_t saved_days = event_retention_days_override;
  int64_t saved_rows = event_store_max_rows_override;
  bool saved_not_known = event_retention_not_known;
  bool saved_scan = ai_tool_scan;
  bool saved_console = report_console_user;
  bool ok = Load(json, error);
  if (ok) {
    raw_json = std::move(saved_raw);
    event_retention_days_override = saved_days;
    event_store_max_rows_override = saved_rows;
    event_retention_not_known = saved_not_known;
    ai_tool_scan = saved_scan;
    report_console_user = saved_console;
  }
  return ok;
}

}  // namespace vantorell
