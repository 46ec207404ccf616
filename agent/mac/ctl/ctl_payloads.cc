/*
 * Builds the control tool's request texts as JSON, one object per command. The builders with
 * optional members start from an open request head, append members that each bring their own
 * leading comma, and add the closing brace last. Commands without options get their fixed text
 * through a verb table lookup instead. An authorisation reference goes in afterwards, spliced into
 * a finished request, so AppendAuthRef has to run after a builder has closed the object.
 */
#include "ctl/ctl_payloads.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "shared/json/json_text.h"
#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::ctl_main {

std::string json_escape(std::string_view text) {
  // The daemon's request parser reads either hex case; the lower-case form and
  // the untouched high bytes are what this tool has always sent.
  static constexpr json::EscapeStyle kRequestStyle{.upper_case_hex = false,
                                                   .replace_invalid_utf8 = false};
  std::string out;
  out.reserve(text.size() + 8);
  json::AppendEscaped(out, text, kRequestStyle);
  return out;
}

namespace {

// An empty value leaves the member out. Only the value is escaped, so `key` must be plain text
// that needs no escaping.
void AppendText(std::string& out, const char* key, const std::string& value) {
  if (value.empty()) return;
  out += ",\"";
  out += key;
  out += "\":\"";
  out += json_escape(value);
  out += '"';
}

void AppendNumber(std::string& out, const char* key, long long value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

bool IsTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string build_get_events_payload(const GetEventsArgs& args) {
  std::string out = protocol::RequestHead(protocol::CtlVerb::get_events);
  AppendText(out, "event_type", args.event_type);
  AppendText(out, "action", args.action);
  AppendText(out, "since_timestamp", args.since);
  AppendText(out, "search", args.search);
  AppendText(out, "source_prefix", args.source_prefix);
  // The default of -1 means not given, while 0 is a real value and is sent: limit 0 adds
  // `,"limit":0`.
  if (args.limit >= 0) AppendNumber(out, "limit", args.limit);
  if (args.offset >= 0) AppendNumber(out, "offset", args.offset);
  if (args.after_id >= 0) AppendNumber(out, "after_id", args.after_id);
  if (args.before_id >= 0) AppendNumber(out, "before_id", args.before_id);
  out += '}';
  return out;
}

std::string build_set_local_policy_payload_from_content(const std::string& content, int32_t expected_version,
                                                        std::string& error) {
  // Trailing blanks are cut first, so a text of blanks alone ends at 0 and is reported as empty.
  size_t end = content.size();
  while (end > 0 && IsTrailingBlank(content[end - 1])) --end;
  if (end == 0) {
    error = "policy content is empty";
    return std::string();
  }
  // One request line: line breaks outside string literals become spaces.
  std::string policy;
  policy.reserve(end);
  bool in_string = false;
  bool escaped = false;
  // Each byte yields exactly one byte, so reserve(end) fits. The `escaped` flag keeps a `\"` from
  // ending the literal: in `"a\"b"` the string closes at the last quote, not the middle one.
  for (size_t i = 0; i < end; ++i) {
    char c = content[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      policy.push_back(c);
      continue;
    }
    if (c == '"') in_string = true;
    policy.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  // The policy is spliced in as raw JSON, neither quoted nor checked here.
  std::string out = protocol::RequestHead(protocol::CtlVerb::set_local_policy) + ",\"policy\":";
  out += policy;
  if (expected_version >= 0) AppendNumber(out, "expected_version", expected_version);
  out += '}';
  return out;
}

std::string build_set_break_glass_payload(const SetBreakGlassArgs& args, std::string& error) {
  const std::string head = protocol::RequestHead(protocol::CtlVerb::set_break_glass);
  // Disabling wins over the other options, so a justification or lifetime given with it is ignored
  // and not checked.
  if (args.disable) return head + ",\"enable\":false,\"user_authenticated\":false}";
  if (args.justification.empty()) {
    error = "set-break-glass requires --justification or --disable";
    return std::string();
  }
  // Both bounds are accepted. The default of -1 falls below 60, so leaving the lifetime out gives
  // this same error.
  if (args.ttl_seconds < 60 || args.ttl_seconds > 86400) {
    error = "set-break-glass requires --ttl-seconds between 60 and 86400";
    return std::string();
  }
  std::string out = head + ",\"enable\":true,\"justification\":\"";
  out += json_escape(args.justification);
  out += "\",\"ttl_seconds\":";
  out += std::to_string(args.ttl_seconds);
  out += ",\"user_authenticated\":false}";
  return out;
}

std::string build_set_event_retention_payload(int32_t days) {
  return R"({"cmd":"set_event_retention","days":)" + std::to_string(days) + "}";
}

std::optional<std::string> find_payload(const char* command) {
  if (command == nullptr) return std::nullopt;
  const protocol::CtlVerbInfo* verb = protocol::FindCliVerb(command);
  // A known verb that takes arguments also yields nothing, so callers can't send it without its
  // options.
  if (verb == nullptr || verb->request != protocol::CtlRequestForm::kNoArguments) return std::nullopt;
  return protocol::BareRequest(verb->verb);
}

// `text` must not be null, and `out` is left alone on refusal. strtoll skips leading blanks and
// accepts "+", hence the separate first-character test. For a lone "-" it converts nothing and
// leaves `end` at the "-", so the end test refuses it.
bool ReadWholeNumber(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  // strtoll doesn't reset errno on success, so an older ERANGE would otherwise refuse a good
  // number.
  errno = 0;
  const bool digits_first = (*text >= '0' && *text <= '9') || *text == '-';
  const long long n = std::strtoll(text, &end, 10);
  if (!digits_first || *end != '\0' || errno == ERANGE || n < lo || n > hi) return false;
  out = n;
  return true;
}

bool CommandTakesAuthRef(std::string_view command) {
  const protocol::CtlVerbInfo* verb = protocol::FindCliVerb(command);
  return verb != nullptr && verb->access == protocol::CtlAccess::kAuthRefGated;
}

// Cuts at the last brace, so `{"cmd":"x"}` with reference r1 becomes
// `{"cmd":"x","auth_ref":"r1"}`. The added comma relies on the object already having a member.
// Text without a brace comes back unchanged.
std::string AppendAuthRef(const std::string& request, const std::string& auth_ref) {
  size_t close = request.rfind('}');
  if (close == std::string::npos) return request;
  std::string out = request.substr(0, close);
  out += ",\"auth_ref\":\"";
  out += json_escape(auth_ref);
  out += "\"}";
  return out;
}

}  // namespace vantorell::ctl_main
