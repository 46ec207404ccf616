#include "daemon/ctl/policy_too_large_reply.h"

#include "shared/json/json_text.h"

namespace vantorell::ctl {

std::string StoredPolicyRefusal(const char* code, const std::string& error, int32_t version,
                                const std::string& policy_digest, const std::string& kept_aside_prefix) {
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(false).Key("code").String(code);
  w.Key("error").String(error).Key("version").Int(version);
  if (!policy_digest.empty()) w.Key("policy_digest").String(policy_digest);
  if (!kept_aside_prefix.empty()) w.Key("kept_aside_prefix").String(kept_aside_prefix);
  w.EndObject();
  return w.Take();
}

std::string PolicyTooLargeReply(const std::string& error, int32_t version, const std::string& policy_digest,
                                const std::string& kept_aside_prefix) {
  // The code a save past the size bound is refused with: one code for "too
  // large" on both sides of the policy.
  return StoredPolicyRefusal("E_POLICY_TOO_LARGE", error, version, policy_digest, kept_aside_prefix);
}

}  // namespace vantorell::ctl
