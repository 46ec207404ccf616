#include "daemon/es/enforce_query_verdict.h"

#include "daemon/es/file_acl.h"
#include "daemon/es/process_acl.h"

namespace vantorell {

EnforceQueryFunction MakeEnforceQueryFunction(EnforceVerdictSources sources) {
  return [sources = std::move(sources)](const enforce_req_header& header, const char* first,
                                        const char* second) -> EnforceAnswer {
    const int32_t mode = sources.working_mode ? sources.working_mode() : 0;
    const bool glass = sources.break_glass_active ? sources.break_glass_active() : false;
    bool governed = false;
    bool allowed = true;
    int32_t rule_id = 0;
    if (sources.lockdown && sources.lockdown()) {
      governed = true;
      allowed = false;
    } else if (header.kind == kEnforceKindExec) {
      const CProcessACL* acl = sources.process_acl ? sources.process_acl() : nullptr;
      if (acl) {
        ProcessACLResult r = acl->Evaluate(first, nullptr, second, nullptr, nullptr);
        governed = r.governed;
        allowed = r.allowed;
        rule_id = r.rule_id;
      }
    } else {
      const CFileACL* acl = sources.file_acl ? sources.file_acl() : nullptr;
      if (acl) {
        uint8_t access = header.access <= 1 ? 1 : header.access;
        // The same deny-first answer an opened file gets from the backend,
        // so a caller asking here is never told yes where the open is denied.
        const FileACLDenyAllowResult r = acl->EvaluateDenyThenAllow(first, second, access);
        governed = r.governed;
        allowed = !r.deny.matched && r.allow.matched;
        if (r.deny.matched) {
          rule_id = static_cast<int32_t>(r.deny.rule_id);
        } else if (r.allow.matched) {
          rule_id = static_cast<int32_t>(r.allow.rule_id);
        } else {
          rule_id = r.governing_rule_id;
        }
      }
    }
    EnforceAnswer answer;
    answer.reply = {0, static_cast<uint8_t>(governed ? 1 : 0), static_cast<uint16_t>(rule_id & 0xFFFF)};
    answer.rule_id = rule_id;
    if (governed && !allowed) answer.reply.verdict = (mode == 1 && !glass) ? 1 : 2;
    return answer;
  };
}

}  // namespace vantorell
