// Write authorisation: the one check every auth_ref-gated verb runs first.
#include <cstring>

#include "daemon/core/base/logger.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"
#include "shared/encoding/base64/base64.h"

namespace vantorell::ctl {

// Turns a decoded external form into a yes or no for one right. `reason` is written only on
// failure and `owner_uid` only on success, so a caller must not read the owner after a false
// return.
bool AuthorizationValidator::ValidateExternalForm(const std::string& external_form, const std::string& right,
                                                  std::string& reason, uint32_t* owner_uid) const {
  // The size must be settled before the memcpy below, which fills the whole form and would read
  // past the end of a shorter string.
  if (external_form.size() != mac::kExternalFormSize) {
    reason = "external_form has wrong size: expected " + std::to_string(mac::kExternalFormSize) + ", got " +
             std::to_string(external_form.size());
    return false;
  }
  // Without an authority the check fails closed, with the same text and code that a kAuthInternal
  // status gives further down.
  if (!authority_) {
    reason = "AuthorizationCreateFromExternalForm failed: " + std::to_string(mac::kAuthInternal);
    return false;
  }
  mac::ExternalForm form{};
  std::memcpy(form.data(), external_form.data(), form.size());
  uint32_t uid = 0;
  mac::AuthStatus status = authority_->CopyRights(form, right, &uid);
  // These two statuses are reported as a reference that could not be used; any other failure is
  // reported as a denial of the right.
  if (status == mac::kAuthInvalidRef || status == mac::kAuthInternal) {
    reason = "AuthorizationCreateFromExternalForm failed: " + std::to_string(status);
    return false;
  }
  if (status != mac::kAuthSuccess) {
    reason = "AuthorizationCopyRights denied right '" + right + "': " + std::to_string(status);
    return false;
  }
  if (owner_uid) *owner_uid = uid;
  return true;
}

// On false, `reply` holds the complete JSON answer, which the caller returns as it is; on true it
// is left untouched. The checks run from cheap to costly: root exemptions, presence of auth_ref,
// base64, then the right and its owner.
bool ControlVerbs::RequireWriteAuth(const rapidjson::Document& request, const CtlContext& ctx,
                                    std::string& reply) const {
  const bool team = !deps_.personal_edition;
  auto cmd_it = request.IsObject() ? request.FindMember("cmd") : request.MemberEnd();
  const bool cmd_is_string = request.IsObject() && cmd_it != request.MemberEnd() && cmd_it->value.IsString();
  // In the team edition root passes for every verb; in the personal edition root needs a reference
  // for all but reload.
  if (team && ctx.uid == 0) return true;
  // Root may always ask for a reload without a reference.
  const char* reload = protocol::VerbName(protocol::CtlVerb::reload).data();
  if (ctx.uid == 0 && cmd_is_string && std::strcmp(cmd_it->value.GetString(), reload) == 0) return true;
  // The name is used only in the log lines, where "?" stands for a missing or non-string cmd.
  const std::string cmd = cmd_is_string ? cmd_it->value.GetString() : "?";
  const int peer_uid = static_cast<int>(ctx.uid);

  std::string ref;
  // An absent, non-string or empty auth_ref leaves `ref` empty, so all three end in
  // E_AUTH_REQUIRED.
  if (request.IsObject()) {
    auto it = request.FindMember("auth_ref");
    if (it != request.MemberEnd() && it->value.IsString())
      ref.assign(it->value.GetString(), it->value.GetStringLength());
  }
  if (ref.empty()) {
    log_printf("ctl: %s rejected: E_AUTH_REQUIRED (peer_uid=%d, edition=%s)\n", cmd.c_str(), peer_uid,
               team ? "team" : "personal");
    reply = "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}";
    return false;
  }
  std::string bytes;
  if (!base64::Decode(ref, bytes)) {
    log_printf("ctl: %s rejected: E_BAD_REQUEST auth_ref not base64 (peer_uid=%d)\n", cmd.c_str(), peer_uid);
    reply = "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"auth_ref is not valid base64\"}";
    return false;
  }
  std::string reason;
  uint32_t owner = 0;
  bool ok = validator_.ValidateExternalForm(bytes, "com.brantova.orvane.policy.write", reason, &owner);
  // A right proves that its own holder authenticated: it is bound to the uid
  // it was issued to, and only root may present someone else's.
  if (ok && ctx.uid != 0 && owner != ctx.uid) {
    // For example, peer 501 presenting a right issued to 502 is refused here although the right
    // itself validated.
    ok = false;
    reason = "AuthorizationCopyRights denied right 'com.brantova.orvane.policy.write': " +
             std::to_string(mac::kAuthDenied) + " (issued to another user)";
  }
  if (!ok) {
    log_printf("ctl: %s rejected: E_AUTH_FAILED (peer_uid=%d, reason=%s)\n", cmd.c_str(), peer_uid, reason.c_str());
    // The reason varies, so this reply is built by the JSON writer rather than from a fixed
    // literal.
    reply = ErrorReply("E_AUTH_FAILED", "auth_ref validation failed: " + reason);
    return false;
  }
  return true;
}

}  // namespace vantorell::ctl
