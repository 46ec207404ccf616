#include "daemon/core/org_policy_file.h"

#include <utility>

#include "daemon/server_link/policy_sync.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell {
namespace {

constexpr const char* kPartNames[kOrgPolicyPartCount] = {"process_acl", "file_acl", "agent_settings", "network_acl"};

// Fills the parts of `into` it does not hold, and its override, from
// `from`; true when any was.
bool FillFrom(OrgPolicyCopy& into, const OrgPolicyCopy& from) {
  bool filled = false;
  for (size_t part = 0; part < kOrgPolicyPartCount; ++part) {
    if (into.parts[part] || !from.parts[part]) continue;
    into.parts[part] = from.parts[part];
    filled = true;
  }
  if (!into.device_override && from.device_override) {
    into.device_override = from.device_override;
    filled = true;
  }
  return filled;
}

// The copy's "override" member, when it has one: held in `out`, or a
// problem in words.
void ReadOverride(const rapidjson::Value& doc, const OrgPartCheck& check, OrgPolicyCopy& out, std::string& lost) {
  const auto it = doc.FindMember("override");
  if (it == doc.MemberEnd()) return;
  const rapidjson::Value& member = it->value;
  std::string problem;
  if (!member.IsObject() || !member.HasMember("version") || !member["version"].IsInt() || member["version"].GetInt() < 0 ||
      !member.HasMember("text") || !member["text"].IsString()) {
    problem = "no version and text";
  } else {
    OrgOverride device{member["version"].GetInt(),
                       std::string(member["text"].GetString(), member["text"].GetStringLength())};
    std::string error;
    if (device.version == 0 || !check || check(kOrgOverrideCheck, device.text, error)) {
      if (device.version == 0) device.text.clear();
      out.device_override = std::move(device);
      return;
    }
    problem = "does not load: " + error;
  }
  out.override_unreadable = true;
  lost += (lost.empty() ? "" : "; ") + std::string("override ") + problem;
}

}  // namespace

const char* OrgPolicyPartName(size_t part) { return part < kOrgPolicyPartCount ? kPartNames[part] : ""; }

bool OrgPolicyCopy::HoldsAll() const {
  for (const auto& part : parts) {
    if (!part) return false;
  }
  return true;
}

bool OrgPolicyCopy::HoldsAny() const {
  for (const auto& part : parts) {
    if (part) return true;
  }
  return false;
}

CachedPolicyTexts OrgPolicyCopy::Texts() const {
  CachedPolicyTexts texts;
  texts.process_acl = parts[kOrgProcessAcl].value_or(std::string());
  texts.file_acl = parts[kOrgFileAcl].value_or(std::string());
  texts.agent_settings = parts[kOrgAgentSettings].value_or(std::string());
  texts.network_acl = parts[kOrgNetworkAcl].value_or(std::string());
  texts.network_acl_present = parts[kOrgNetworkAcl].has_value();
  texts.version = version;
  return texts;
}

OrgPolicyCopy OrgPolicyCopy::FromDatabaseRows(const CachedPolicyTexts& rows, bool any_row) {
  OrgPolicyCopy copy;
  if (!any_row) return copy;
  copy.version = rows.version;
  // An older version skipped the parts it was not sent: a missing row may
  // be a part never sent or one lost, so it is not held.
  if (!rows.process_acl.empty()) copy.parts[kOrgProcessAcl] = rows.process_acl;
  if (!rows.file_acl.empty()) copy.parts[kOrgFileAcl] = rows.file_acl;
  if (!rows.agent_settings.empty()) copy.parts[kOrgAgentSettings] = rows.agent_settings;
  if (rows.network_acl_present) copy.parts[kOrgNetworkAcl] = rows.network_acl;
  return copy;
}

std::string OrgPolicyCopyText(const OrgPolicyCopy& copy) {
  json::JsonWriter w;
  w.BeginObject().Key("version").Int(copy.version).Key("parts").BeginObject();
  for (size_t part = 0; part < kOrgPolicyPartCount; ++part) {
    if (copy.parts[part]) w.Key(kPartNames[part]).String(*copy.parts[part]);
  }
  w.EndObject();
  if (copy.device_override) {
    w.Key("override").BeginObject().Key("version").Int(copy.device_override->version);
    w.Key("text").String(copy.device_override->text).EndObject();
  }
  w.EndObject();
  return w.Take();
}

fs::KeptTextVerdict ReadOrgPolicyCopy(const std::string& text, const OrgPartCheck& check, OrgPolicyCopy& out,
                                      std::string& why) {
  out = OrgPolicyCopy{};
  rapidjson::Document doc;
  if (const json::ParseOutcome parsed = json::ParseJson(doc, text); !parsed) {
    why = "not JSON: " + parsed.error;
    return fs::KeptTextVerdict::kNot;
  }
  if (!doc.IsObject() || !doc.HasMember("version") || !doc["version"].IsInt() || !doc.HasMember("parts") ||
      !doc["parts"].IsObject()) {
    why = "no version and parts";
    return fs::KeptTextVerdict::kNot;
  }
  out.version = doc["version"].GetInt();
  const rapidjson::Value& parts = doc["parts"];
  std::string lost;
  for (size_t part = 0; part < kOrgPolicyPartCount; ++part) {
    const auto it = parts.FindMember(kPartNames[part]);
    std::string problem;
    if (it == parts.MemberEnd()) {
      problem = "missing";
    } else if (!it->value.IsString()) {
      problem = "not a text";
    } else {
      std::string part_text(it->value.GetString(), it->value.GetStringLength());
      std::string error;
      if (part_text.empty() || !check || check(part, part_text, error)) {
        out.parts[part] = std::move(part_text);
        continue;
      }
      problem = "does not load: " + error;
    }
    lost += (lost.empty() ? "" : "; ") + std::string(kPartNames[part]) + " " + problem;
  }
  ReadOverride(doc, check, out, lost);
  if (lost.empty()) return fs::KeptTextVerdict::kWhole;
  why = lost;
  return out.HoldsAny() ? fs::KeptTextVerdict::kPart : fs::KeptTextVerdict::kNot;
}

OrgPolicyFile::OrgPolicyFile(std::string path)
    : file_(path, Options(true)), admitted_(path + ".admitted", Options(false)) {}

fs::KeptFileOptions OrgPolicyFile::Options(bool keep_previous) {
  fs::KeptFileOptions options{MaxBytes(), keep_previous, /*empty_is_damage=*/true, 0600};
  // Nothing writes the file again until the server sends a policy: set
  // aside, what of it did read would be gone at the next start, and the
  // admitted copy alone would stand in for it.
  options.keep_part_read_in_place = true;
  return options;
}

size_t OrgPolicyFile::MaxBytes() { return (kOrgPolicyPartCount + 1) * 2 * kServerReplyMaxBytes + 4096; }

KeptOrgPolicy OrgPolicyFile::Load(const OrgPartCheck& check) {
  KeptOrgPolicy kept;
  const auto parse = [&check](const std::string& text, std::string& why) {
    OrgPolicyCopy ignored;
    return ReadOrgPolicyCopy(text, check, ignored, why);
  };
  kept.read = file_.Read(parse);
  // Read (and, when it does not read, set aside) whether needed or not, so a
  // damaged copy is never taken for a sound one later.
  kept.admitted = admitted_.Read(parse);
  std::string why;
  // What did not read of the file comes from its admitted copy (the version
  // in force), then from the generation before.
  const auto fill = [&](const std::string& text) {
    if (text.empty()) return;
    OrgPolicyCopy other;
    ReadOrgPolicyCopy(text, check, other, why);
    if (FillFrom(kept.policy, other)) kept.admitted_copy_used = true;
    kept.policy.override_unreadable = kept.policy.override_unreadable || other.override_unreadable;
  };
  const std::string admitted =
      kept.admitted.source == fs::KeptFileRead::Source::kFile ? kept.admitted.text : std::string();
  const bool file_whole =
      kept.read.source == fs::KeptFileRead::Source::kFile && kept.read.verdict == fs::KeptTextVerdict::kWhole;
  if (kept.read.source == fs::KeptFileRead::Source::kFile) {
    ReadOrgPolicyCopy(kept.read.text, check, kept.policy, why);
  }
  if (!file_whole) {
    fill(admitted);
    fill(kept.read.source == fs::KeptFileRead::Source::kPrevious ? kept.read.text : kept.read.previous_text);
  } else if (admitted != kept.read.text) {
    // A stop between the file's write and its copy's, or a copy set aside:
    // the copy is made again from the file that read whole.
    if (!admitted_.Write(kept.read.text, &kept.admitted_error)) admitted_due_ = kept.read.text;
  }
  return kept;
}

bool OrgPolicyFile::Save(const OrgPolicyCopy& copy, std::string* error) {
  if (!copy.HoldsAll()) {
    if (error) *error = "a copy to keep holds every part";
    return false;
  }
  const std::string text = OrgPolicyCopyText(copy);
  if (text.size() > MaxBytes()) {
    if (error) *error = "it would take " + std::to_string(text.size()) + " bytes, past the file's bound";
    return false;
  }
  if (text != admitted_due_ && !file_.Write(text, error)) return false;
  std::string why;
  if (!admitted_.Write(text, &why)) {
    admitted_due_ = text;
    if (error) *error = "its admitted copy " + admitted_.path() + ": " + why;
    return false;
  }
  admitted_due_.clear();
  return true;
}

}  // namespace vantorell
