#include "daemon/ctl/policy_too_large_reply.h"

#include "shared/json/json_text.h"

namespace vantorell::ctl {

std::string StoredPolicyRefusal(const char* code, const std::string& error, int32_t version) {
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(false).Key("code").String(code);
  w.Key("error").String(error).Key("version").Int(version).EndObject();
  return w.Take();
}

std::string PolicyTooLargeReply(const std::string& error, int32_t version) {
  // The code a save past the size bound is refused with: one code for "too
  // large" on both sides of the policy.
  return StoredPolicyRefusal("E_POLICY_TOO_LARGE", error, version);
}

}  // namespace vantorell::ctl
