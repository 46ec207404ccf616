#include "daemon/ctl/policy_too_large_reply.h"

#include "shared/json/json_text.h"

namespace vantorell::ctl {

std::string PolicyTooLargeReply(const std::string& error, int32_t version) {
  // The code a save past the size bound is refused with: one code for "too
  // large" on both sides of the policy.
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(false).Key("code").String("E_POLICY_TOO_LARGE");
  w.Key("error").String(error).Key("version").Int(version).EndObject();
  return w.Take();
}

}  // namespace vantorell::ctl
