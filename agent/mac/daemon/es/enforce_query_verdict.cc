/*
 * Builds the function that answers one enforce query with a verdict and a rule id. Each call reads
 * the lockdown, the lists, the working mode and break glass afresh through the sources, so a
 * change counts from the next query. Lockdown decides first, then the process or the file list; a
 * missing source or list leaves the query ungoverned and allowed.
 */
#include "daemon/es/enforce_query_verdict.h"

#include "daemon/es/file_acl.h"
#include "daemon/es/org_acl_decision.h"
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
        // Access 0 and 1 are both asked as 1; higher values pass unchanged.
        const uint8_t access = header.access <= 1 ? 1 : header.access;
        // The one reading of the organisation's list that the backend gives
        // an opened file (deny entries, then allow entries, then the list's
        // default action), so the two never answer the same question apart.
        const vantorell::mac::OrgFileVerdict v =
            vantorell::mac::DecideOrgFile(acl->EvaluateOperation(first, second, access, nullptr, 0), false);
        governed = v.kind != vantorell::mac::OrgFileVerdict::Kind::kNotGoverned;
        allowed = v.kind != vantorell::mac::OrgFileVerdict::Kind::kDenied;
        rule_id = v.rule_id;
      }
    }
    EnforceAnswer answer;
    // The reply keeps the low 16 bits of the rule id: 70000 goes out as 4464, while the answer's
    // own field keeps 70000.
    answer.reply = {0, static_cast<uint8_t>(governed ? 1 : 0), static_cast<uint16_t>(rule_id & 0xFFFF)};
    answer.rule_id = rule_id;
    // A real deny needs working mode 1 and no break glass. Otherwise the refusal, even one from
    // lockdown, is softened to 2.
    if (governed && !allowed) answer.reply.verdict = (mode == 1 && !glass) ? 1 : 2;
    return answer;
  };
}

}  // namespace vantorell
