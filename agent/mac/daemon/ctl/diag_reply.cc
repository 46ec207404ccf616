#include "daemon/ctl/diag_reply.h"

#include "daemon/ctl/policy_too_large_reply.h"
#include "daemon/store/event_record.h"
#include "shared/json/json_text.h"
#include "shared/json/capped_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::ctl {

std::string JsonEscape(std::string_view raw) {
  // Invalid UTF-8 becomes U+FFFD, since it would make the reply unreadable
  // for JSON parsers; control bytes keep the reply's lower-case \u00xx form.
  static constexpr json::EscapeStyle kDiagStyle{.upper_case_hex = false,
                                                .replace_invalid_utf8 = true};
  std::string out;
  out.reserve(raw.size());
  json::AppendEscaped(out, raw, kDiagStyle);
  return out;
}

namespace {

// `text` when it is JSON, else `fallback`.
std::string_view ParsedOr(const std::string& text, std::string_view fallback) {
  return (!text.empty() && json::IsValidJson(text)) ? std::string_view(text) : fallback;
}

// Every text of a listed event is cut like a stored long field, so one
// event can never take the whole reply.
void AppendEscaped(std::string& out, const char* key, const std::string& value) {
  out += ",\"";
  out += key;
  out += "\":\"";
  out += JsonEscape(json::CutText(value, orvane::protocol::kMaxListedTextBytes, orvane::protocol::kCutMarker));
  out += '"';
}

}  // namespace

std::string PolicyDumpObject(const PolicyDumpInputs& in) {
  std::string out = "{\"policy_version\":" + std::to_string(in.policy_version);
  out += ",\"process_acl\":";
  out += ParsedOr(in.process_acl, "null");
  out += ",\"file_acl\":";
  out += ParsedOr(in.file_acl, "null");
  out += ",\"agent_settings\":";
  out += ParsedOr(in.agent_settings, "null");
  out += '}';
  return out;
}

std::string CachedPolicyForceClause(bool in_force) {
  return in_force ? "; it stays in force until the server sends a smaller one"
                  : "; not all of it is in force: a list of it did not load, or a later policy replaced part of it";
}

std::string BuildPolicyDump(const PolicyDumpInputs& in) {
  std::string out = PolicyDumpObject(in);
  // A cache an older version wrote past today's bound stays in force; its
  // readers are told so rather than sent a line none of them takes.
  if (PastReplyLimit(out.size())) {
    return PolicyTooLargeReply("the cached organisation policy is too large to read (" +
                                   std::to_string(out.size() + 1) + " bytes, limit " +
                                   std::to_string(orvane::protocol::kMaxReplyBytes) + ")" +
                                   CachedPolicyForceClause(in.in_force),
                               in.policy_version);
  }
  return out;
}

std::string BuildDiagBundle(const DiagInputs& in) {
  std::string out;
  out.reserve(16384);
  out += "{\"schema\":1,\"generated_at\":\"";
  out += JsonEscape(in.generated_at);
  out += "\",\"backend\":\"macos-es\",\"status\":";
  out += ParsedOr(in.status, "null");
  const std::string_view perf_stats = in.perf_stats ? ParsedOr(*in.perf_stats, "null") : std::string_view("{}");
  out += ",\"policy\":";
  // A dump that leaves the rest of the bundle no room is replaced by a note
  // with the answer's code, message and version, and the bundle keeps the
  // status (which names the bound) and the events. The note has no "ok": the
  // bundle itself succeeded, and the control tool takes a reply holding
  // "ok":false anywhere for a failure.
  const std::string_view policy = ParsedOr(in.policy, "null");
  constexpr size_t kFixedTail = 128;  // the keys after the policy, the events' brackets
  if (out.size() + policy.size() + perf_stats.size() + kFixedTail + orvane::protocol::kListingTailBytes >
      orvane::protocol::kMaxReplyBytes) {
    json::JsonWriter note;
    note.BeginObject().Key("code").String("E_POLICY_TOO_LARGE");
    note.Key("error").String("the cached organisation policy is too large to carry (" +
                             std::to_string(policy.size()) + " bytes)" + CachedPolicyForceClause(in.policy_in_force));
    note.Key("version").Int(in.policy_version).EndObject();
    out += note.Take();
  } else {
    out += policy;
  }
  out += ",\"perf_stats\":";
  out += perf_stats;
  out += ",\"backend_healthy\":";
  out += in.backend_healthy ? (*in.backend_healthy ? "true" : "false") : "null";
  out += ",\"enforcement_active\":";
  out += in.enforcement_active ? "true" : "false";
  out += ",\"recent_events\":";
  json::CappedArray events(
      json::RoomLeft(orvane::protocol::kMaxReplyBytes, out.size(), orvane::protocol::kListingTailBytes));
  if (in.recent_events) {
    for (const EventRecord& e : *in.recent_events) {
      std::string row = "{\"id\":" + std::to_string(e.id);
      AppendEscaped(row, "event_type", e.event_type);
      AppendEscaped(row, "timestamp", e.timestamp);
      row += ",\"pid\":" + std::to_string(static_cast<uint32_t>(e.pid));
      row += ",\"ppid\":" + std::to_string(static_cast<uint32_t>(e.ppid));
      row += ",\"uid\":" + std::to_string(e.uid);
      AppendEscaped(row, "parent_path", e.parent_path);
      AppendEscaped(row, "target_path", e.target_path);
      AppendEscaped(row, "access_mode", e.access_mode);
      row += ",\"rule_id\":" + std::to_string(e.rule_id);
      AppendEscaped(row, "action", e.action);
      row += ",\"working_mode\":" + std::to_string(e.working_mode);
      AppendEscaped(row, "secondary_path", e.secondary_path);
      AppendEscaped(row, "argv_chain", e.argv_chain);
      AppendEscaped(row, "matched_rule_id", e.matched_rule_id);
      AppendEscaped(row, "ancestor_chain", e.ancestor_chain);
      row += '}';
      if (!events.Add(row)) break;
    }
  }
  std::move(events).CloseReply(out);
  return out;
}

}  // namespace vantorell::ctl
