// Request texts of the control tool: one JSON object per command, built by
// hand so the bytes on the wire are exactly the documented ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell::ctl_main {

struct GetEventsArgs {
  std::string event_type;
  std::string action;
  std::string since;
  std::string search;
  std::string source_prefix;
  int32_t limit = -1;
  int32_t offset = -1;
  int64_t after_id = -1;
  int64_t before_id = -1;
};

struct SetLocalPolicyArgs {
  std::string file_path;
  int32_t expected_version = -1;
};

struct SetBreakGlassArgs {
  std::string justification;
  int32_t ttl_seconds = -1;
  bool disable = false;
};

// JSON string escaping without the quotes; bytes of 0x80 and above are
// copied unchanged.
std::string json_escape(std::string_view text);

std::string build_get_events_payload(const GetEventsArgs& args);

// Empty result with `error` set when the policy text is blank.
std::string build_set_local_policy_payload_from_content(const std::string& content, int32_t expected_version,
                                                        std::string& error);

// {"cmd":"set_event_retention","days":N}; the daemon keeps N within 1..365.
std::string build_set_event_retention_payload(int32_t days);

// Empty result with `error` set when the options are incomplete.
std::string build_set_break_glass_payload(const SetBreakGlassArgs& args, std::string& error);

// The fixed request of a command without options; nothing for other names.
std::optional<std::string> find_payload(const char* command);

// A number of the command line, read whole: decimal digits after an
// optional "-", nothing before or after, within lo..hi. "1.5", "abc", " 7"
// and "7x" are refused, never taken as the 1, 0 or 7 a lenient reading
// would make of them.
bool ReadWholeNumber(const char* text, long long lo, long long hi, long long& out);

// The verbs whose write needs an authorisation reference.
bool CommandTakesAuthRef(std::string_view command);

// `request` (a JSON object text ending in "}") with an "auth_ref" member
// added before the closing brace.
std::string AppendAuthRef(const std::string& request, const std::string& auth_ref);

}  // namespace vantorell::ctl_main
