// `reload`: a policy sync at once.
#include <cstdio>

#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"

namespace vantorell::ctl {

std::string ControlVerbs::ForceReload(const std::string& body, const CtlContext& ctx) {
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) return ErrorReply("E_BAD_REQUEST", "invalid JSON");
  std::string reply;
  if (!RequireWriteAuth(doc, ctx, reply)) return reply;
  // This comes after the authorisation check, so an offline agent still refuses a caller without
  // write authorisation.
  if (deps_.offline_mode) return "{\"ok\":true,\"message\":\"offline mode \xE2\x80\x94 no-op, policy unchanged\"}";
  // A missing sync hook counts as -1, so the caller reads "sync failed (rc=-1)" instead of a
  // success.
  int rc = deps_.sync_now ? deps_.sync_now() : -1;
  if (rc != 0) {
    char text[96];
    // The longest result, with an 11-character rc, is 51 characters, well inside the buffer.
    std::snprintf(text, sizeof(text), "{\"ok\":false,\"error\":\"sync failed (rc=%d)\"}", rc);
    return text;
  }
  return "{\"ok\":true,\"message\":\"policy reloaded\"}";
}

}  // namespace vantorell::ctl
