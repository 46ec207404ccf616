// Run-time settings the management server gives the agent: a cached
// baseline (the policy's agent_settings object) plus an optional override.
#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

struct AgentSettings {
  int32_t working_mode = 0;  // 1 enforcing, 0 learning
  bool working_mode_set = false;
  bool break_glass_enabled = true;
  int32_t heartbeat_interval = 60;
  int32_t event_batch_size = 100;
  std::string log_level = "info";
  bool local_policy_audit_upload = false;
  bool event_rollup_enabled = false;
  int32_t event_rollup_min_count = 10;
  int32_t event_retention_days_override = 0;
  int64_t event_store_max_rows_override = 0;
  // The organisation sent event_retention_days or event_store_max_rows in a
  // form that does not read: its retention is not known, and no event may
  // go by age or by count until it is.
  bool event_retention_not_known = false;
  bool ai_tool_scan = true;
  bool report_console_user = true;
  std::string raw_json;

  // Loads a baseline object over the current values. False (and nothing
  // changed) for a null/empty text, anything but one JSON object, or a
  // setting whose fallback would loosen enforcement (working_mode,
  // break_glass_enabled, local_policy_audit_upload) sent with a wrong type
  // or an unknown value; `error`, when given, then says which. Other
  // settings out of their range keep their value, as a bad cadence must not
  // keep a stricter mode from landing.
  bool LoadFromJSON(const char* json, std::string* error = nullptr);
  // Applies an override on top: never touches the retention overrides, the
  // scan and console-user switches or the raw JSON. Refused whole (nothing
  // changed, `error` says why) as a baseline is: not one JSON object, or a
  // setting whose fallback would loosen enforcement sent wrong; other
  // settings out of their range keep the value in force.
  bool LoadOverrideFromJSON(const char* json, std::string* error = nullptr);

 private:
  bool Load(const char* json, std::string* error);
};

}  // namespace vantorell
