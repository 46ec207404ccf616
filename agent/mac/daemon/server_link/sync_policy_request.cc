/*
 * Builds the body of a policy sync and reads the server's reply. ToJSON writes the request's
 * members in a fixed order and leaves out optional ones that hold nothing to send, noting in two
 * mutable flags whether the stored results went along. ParseFromJSON resets the response, refuses
 * a reply that repeats a member, then fills the fields block by block. The small readers leave a
 * field at its default when its member is absent or of the wrong type, while policy parts and
 * overrides of the wrong shape are recorded in words, so that a bad value is not mistaken for one
 * that was not sent.
 */
#include "daemon/server_link/sync_policy_request.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <limits>
#include <string_view>

#include "daemon/core/base/json_duplicate_keys.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell {

const char* ProtectionPlaneStateText(int state) {
  switch (state) {
    case 0: return "on";
    case 2: return "not_available";
    case 3: return "not_used";
    default: return "off";
  }
}

namespace {

using vantorell::json::JsonWriter;

// Whitespace between tokens is dropped and members keep their document order, because Accept walks
// the tree as it was parsed. The policy and override texts in the response are this form, not the
// server's original bytes.
std::string Compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The compact form of `text` when it parses (as an object when asked);
// empty otherwise.
std::string CompactIfJson(const std::string& text, bool object_only) {
  // Callers take an empty result as the sign to leave the key out. No valid JSON value has an
  // empty compact form, so the two cases cannot be confused.
  if (text.empty()) return std::string();
  rapidjson::Document doc;
  if (!vantorell::json::ParseJson(doc, text)) return std::string();
  if (object_only && !doc.IsObject()) return std::string();
  return Compact(doc);
}

void WriteProtectionPlane(JsonWriter& w, const ProtectionPlane& plane) {
  w.BeginObject().Key("state").String(ProtectionPlaneStateText(plane.state));
  // The test is on the raw number, while the text above comes from the mapping: state 1 with an
  // empty reason sends "off" with "other", and state 3 sends "not_used" with no reason.
  if (plane.state == 1 || plane.state == 2) w.Key("reason").String(plane.reason.empty() ? "other" : plane.reason);
  w.EndObject();
}

// A value of blanks alone writes neither key nor value. Blanks inside the value stay: "  Mac
// mini\n" is sent as "Mac mini".
void WriteTrimmedFact(JsonWriter& w, std::string_view key, std::string_view value) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const size_t first = value.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return;
  const size_t last = value.find_last_not_of(kBlank);
  w.Key(key).String(value.substr(first, last - first + 1));
}

// The pointer leads into the parsed document and is valid only while that document lives. `object`
// must be a JSON object, which callers check first, since FindMember asserts it. With a repeated
// key the first one is found.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// IsInt holds only for whole numbers that fit 32 bits, so 3000000000, 1.5 and "7" all leave `out`
// as it was. Callers therefore set the default beforehand.
void ReadInt(const rapidjson::Value& object, const char* key, int32_t& out) {
  const rapidjson::Value* v = Member(object, key);
  if (v && v->IsInt()) out = v->GetInt();
}

// Values above the signed range wrap: 18446744073709551615 arrives as -1. A size read through here
// can thus be negative and has to be tested before use.
void ReadInt64(const rapidjson::Value& object, const char* key, int64_t& out) {
  const rapidjson::Value* v = Member(object, key);
  if (!v) return;
  if (v->IsInt64()) {
    out = v->GetInt64();
  } else if (v->IsUint64()) {
    out = static_cast<int64_t>(v->GetUint64());  // two's-complement bit pattern; callers range-check
  }
}

// The length is passed along, so a string holding an escaped NUL is copied whole instead of ending
// at that byte.
void ReadString(const rapidjson::Value& object, const char* key, std::string& out) {
  const rapidjson::Value* v = Member(object, key);
  if (v && v->IsString()) out.assign(v->GetString(), v->GetStringLength());
}

// An object is what remains once the other kinds are ruled out, so the last return needs no test.
const char* KindOf(const rapidjson::Value& value) {
  if (value.IsNull()) return "null";
  if (value.IsString()) return "string";
  if (value.IsArray()) return "array";
  if (value.IsNumber()) return "number";
  if (value.IsBool()) return "boolean";
  return "object";
}

// What a value is, as a sentence names it: "null", "an array", "a string".
std::string Described(const rapidjson::Value& value) {
  if (value.IsNull()) return "null";
  if (value.IsArray() || value.IsObject()) return std::string("an ") + KindOf(value);
  return std::string("a ") + KindOf(value);
}

// A policy part: its object's text; absent and null leave it empty (not
// sent); any other value is named in `misshapen`, since reading it as not
// sent would withdraw what is in force.
void ReadPolicyPart(const rapidjson::Value& policy, const char* key, std::string& out,
                    std::vector<std::string>& misshapen) {
  const rapidjson::Value* v = Member(policy, key);
  if (!v || v->IsNull()) return;
  if (v->IsObject()) {
    out = Compact(*v);
    return;
  }
  // The blank after the name is part of the format: PartMisshapen looks for it to tell where the
  // name ends.
  misshapen.push_back(std::string(key) + " (" + KindOf(*v) + ")");
}

// The device's override: taken only when it reads whole (an integer version,
// and for a version above 0 a `policy_json` object); anything else is
// refused whole in `override_refusal`, so it is neither read as withdrawn
// (version 0) nor taken as applied.
void ReadOverride(const rapidjson::Value& value, SyncPolicyResponse& out) {
  // Returns nothing, so `return refuse(...)` both records the reason and leaves ReadOverride
  // before any override field has been set.
  const auto refuse = [&out](std::string why) { out.override_refusal = "the override " + std::move(why); };
  if (!value.IsObject()) return refuse("is " + Described(value) + ", not an object");
  const rapidjson::Value* version = Member(value, "version");
  if (!version) return refuse("has no version");
  // IsInt is tested before GetInt because GetInt asserts the type. A version of -3 gives "version
  // is below 0", and 1.5 gives "version is a number", each followed by the wanted form.
  if (!version->IsInt() || version->GetInt() < 0) {
    return refuse(std::string("version is ") + (version->IsInt() ? std::string("below 0") : Described(*version)) +
                  ", not a whole number of 0 or more");
  }
  // The text is collected in a local and the fields are set together at the end, so a refusal part
  // way leaves has_override false. Version 0 needs no policy_json and leaves the text empty.
  std::string text;
  if (version->GetInt() > 0) {
    const rapidjson::Value* policy_json = Member(value, "policy_json");
    if (!policy_json) return refuse("has no policy_json");
    if (!policy_json->IsObject()) return refuse("policy_json is " + Described(*policy_json) + ", not an object");
    text = Compact(*policy_json);
  }
  out.has_override = true;
  out.override_version = version->GetInt();
  out.override_policy = std::move(text);
}

// `has` is kept apart from `value` so that a reply saying false can be told from one that says
// nothing. A value that is not a boolean counts as saying nothing.
void ReadAck(const rapidjson::Value& object, const char* key, bool& has, bool& value) {
  const rapidjson::Value* v = Member(object, key);
  if (v && v->IsBool()) {
    has = true;
    value = v->GetBool();
  }
}

}  // namespace

// The flags are cleared first, so after a second call on the same request they describe the latest
// body only. They are mutable because this method is const, which means two threads must not
// serialise one request at the same time.
std::string SyncPolicyRequest::ToJSON() const {
  last_update_result_shipped = false;
  raw_pull_result_shipped = false;
  JsonWriter w;
  w.BeginObject();
  w.Key("device_uid").String(device_uid);
  w.Key("policy_version").Int(policy_version);
  w.Key("override_version").Int(override_version);
  w.Key("hostname").String(hostname);
  w.Key("os").String(os);
  w.Key("os_version").String(os_version);
  w.Key("arch").String(arch);
  w.Key("ip").String(ip);
  w.Key("agent_version").String(agent_version);
  // Any JSON value is accepted here, while the raw pull result below must be an object. Text that
  // does not parse drops the key altogether, so a damaged result cannot spoil the rest of the
  // body, and its flag stays false.
  if (std::string result = CompactIfJson(last_update_result, false); !result.empty()) {
    w.Key("last_update_result").RawJsonOr(result, "null");
    last_update_result_shipped = true;
  }
  if (std::string result = CompactIfJson(raw_pull_result, true); !result.empty()) {
    w.Key("raw_pull_result").RawJsonOr(result, "null");
    raw_pull_result_shipped = true;
  }
  if (!policy_capabilities.empty()) {
    w.Key("policy_capabilities").BeginArray();
    for (const std::string& capability : policy_capabilities) w.String(capability);
    w.EndArray();
  }
  if (installed_artifact_id > 0) w.Key("installed_artifact_id").Int(installed_artifact_id);
  // A count of 0 is a real answer and is sent; -1 marks a count that is not known. The artifact id
  // above differs, as 0 there means none.
  if (pending_event_count >= 0) w.Key("pending_event_count").Int(pending_event_count);
  if (pending_rollup_count >= 0) w.Key("pending_rollup_count").Int(pending_rollup_count);
  if (wait_seconds > 0) w.Key("wait_seconds").Int(wait_seconds);
  if (!instance_id.empty()) w.Key("instance_id").String(instance_id);
  if (protection) {
    w.Key("protection").BeginObject();
    w.Key("planes").BeginObject();
    w.Key("exec");
    WriteProtectionPlane(w, protection->exec);
    w.Key("file");
    WriteProtectionPlane(w, protection->file);
    w.Key("network");
    WriteProtectionPlane(w, protection->network);
    w.EndObject();
    w.Key("mode").String(protection->learning ? "learning" : "enforce");
    w.Key("break_glass").Bool(protection->break_glass);
    w.EndObject();
  }
  WriteTrimmedFact(w, "console_user", console_user);
  WriteTrimmedFact(w, "serial_number", serial_number);
  WriteTrimmedFact(w, "model", model);
  // Zero stands for a boot time that is not known, so the key is left out instead of sending 0 as
  // a time.
  if (boot_time != 0) w.Key("boot_time").Int(boot_time);
  w.EndObject();
  return w.Take();
}

bool SyncPolicyResponse::PartMisshapen(std::string_view part) const {
  for (const std::string& named : misshapen_parts) {
    // An entry looks like "file_acl (array)". The size test keeps the index in range, and the
    // blank test makes the name match whole: "file" is a prefix of that entry, but the next byte
    // is '_', so it does not count.
    if (named.size() > part.size() && named.compare(0, part.size(), part) == 0 && named[part.size()] == ' ') return true;
  }
  return false;
}

// A true result means the reply was read, not that its policy can be used: callers still have to
// look at policy_version_refused, override_refusal and misshapen_parts.
bool SyncPolicyResponse::ParseFromJSON(const char* json) {
  *this = SyncPolicyResponse();
  if (json == nullptr || *json == '\0') return false;
  rapidjson::Document doc;
  if (!vantorell::json::ParseJson(doc, std::string_view(json))) return false;
  // Valid JSON of another shape is as unusable as text that does not parse.
  if (!doc.IsObject()) return false;
  // A member named twice is read first-wins here and last-wins by many
  // other readers (the server's among them, perhaps): what the server meant
  // is not known, so neither the policy nor the override is taken.
  if (std::string why; !vantorell::JsonHasNoDuplicateKeys(std::string_view(json), why)) {
    repeated_member = why;
    const std::string said = "repeats a member (" + why + "), so it reads two ways; the whole answer is refused";
    // has_policy is set although nothing of the policy is read, so the refusal travels the same
    // way as a policy and is not taken for "nothing changed". The early return leaves `status`,
    // the update, the raw pull and the acknowledgements at their defaults.
    if (const rapidjson::Value* policy = Member(doc, "policy"); policy && !policy->IsNull()) {
      has_policy = true;
      policy_version_refused = said;
    }
    if (const rapidjson::Value* override_value = Member(doc, "override"); override_value && !override_value->IsNull()) {
      override_refusal = "the answer carrying the override " + said;
    }
    return true;
  }

  ReadInt(doc, "status", status);
  const rapidjson::Value* policy = Member(doc, "policy");
  if (policy && !policy->IsNull() && !policy->IsObject()) {
    // Read as no policy sent, the server would be told nothing and the
    // policy it meant would never be asked for again.
    has_policy = true;
    policy_version_refused = "is " + Described(*policy) + ", not an object";
  } else if (policy && policy->IsObject()) {
    has_policy = true;
    const rapidjson::Value* version = Member(*policy, "version");
    if (version == nullptr) {
      policy_version_refused = "has no version";
    } else if (!version->IsInt() || version->GetInt() < 1) {
      // Here 0 is refused, unlike in an override, where version 0 is valid and means withdrawn.
      // policy_version stays 0 in every refused case.
      policy_version_refused = "has a version that is not a whole number above 0";
    } else {
      policy_version = version->GetInt();
    }
    // The parts are read even when the version was refused, so their texts may be filled while
    // policy_version_refused is set. The order of these calls is the order of the names in
    // misshapen_parts.
    ReadPolicyPart(*policy, "process_acl", process_acl, misshapen_parts);
    ReadPolicyPart(*policy, "file_acl", file_acl, misshapen_parts);
    ReadPolicyPart(*policy, "agent_settings", agent_settings, misshapen_parts);
    ReadPolicyPart(*policy, "network_acl", network_acl, misshapen_parts);
  }
  if (const rapidjson::Value* override_value = Member(doc, "override"); override_value && !override_value->IsNull()) {
    ReadOverride(*override_value, *this);
  }
  // No single member is required: has_agent_update says only that the object was there, and a
  // missing URL, hash or size stays empty or 0.
  if (const rapidjson::Value* update = Member(doc, "agent_update"); update && update->IsObject()) {
    has_agent_update = true;
    ReadString(*update, "target_version", target_version);
    ReadString(*update, "download_url", download_url);
    ReadString(*update, "sha256", sha256);
    ReadInt64(*update, "size_bytes", size_bytes);
    ReadInt(*update, "jitter_seconds", jitter_seconds);
    ReadInt(*update, "target_artifact_id", target_artifact_id);
    ReadString(*update, "sig_url", sig_url);
    ReadInt(*update, "previous_artifact_id", previous_artifact_id);
    ReadString(*update, "previous_version", previous_version);
    ReadString(*update, "previous_url", previous_url);
    ReadString(*update, "previous_sig_url", previous_sig_url);
    ReadString(*update, "previous_sha256", previous_sha256);
    ReadInt64(*update, "previous_size_bytes", previous_size_bytes);
  }
  if (const rapidjson::Value* pull = Member(doc, "raw_pull"); pull && pull->IsObject()) {
    ReadString(*pull, "request_uid", raw_pull_request_uid);
    ReadString(*pull, "from", raw_pull_from);
    ReadString(*pull, "to", raw_pull_to);
    // The three texts keep whatever was read even if one is missing, so has_raw_pull is the field
    // to test.
    has_raw_pull = !raw_pull_request_uid.empty() && !raw_pull_from.empty() && !raw_pull_to.empty();
  }
  ReadAck(doc, "last_update_result_stored", has_last_update_result_ack, last_update_result_stored);
  ReadAck(doc, "raw_pull_result_stored", has_raw_pull_result_ack, raw_pull_result_stored);
  if (const rapidjson::Value* poll = Member(doc, "long_poll"); poll && poll->IsObject()) {
    // The number is read into a local first, so a zero, negative or mistyped max_wait leaves both
    // long-poll fields at their defaults.
    int32_t max_wait = 0;
    ReadInt(*poll, "max_wait", max_wait);
    if (max_wait > 0) {
      long_poll_supported = true;
      long_poll_max_wait = max_wait;
    }
  }
  return true;
}

}  // namespace vantorell
