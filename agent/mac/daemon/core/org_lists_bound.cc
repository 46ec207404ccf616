/*
 * Measures the three lists by their summed size in bytes and words a refusal when the sum passes
 * the limit; a sum equal to the limit is accepted.
 */
#include "daemon/core/org_lists_bound.h"

#include "shared/protocol/policy_limits.h"

namespace vantorell {

OrgListsBytes OrgListsBytes::After(const std::string& process, const std::string& file,
                                   const std::string& settings) const {
  OrgListsBytes after = *this;
  if (!process.empty()) after.process_acl = process.size();
  if (!file.empty()) after.file_acl = file.size();
  if (!settings.empty()) after.agent_settings = settings.size();
  return after;
}

std::string OrgListsOverBound(const OrgListsBytes& lists) {
  const size_t total = lists.Total();
  if (total <= orvane::protocol::kMaxOrgComponentsBytes) return std::string();
  return std::to_string(total) + " bytes; the limit is " + std::to_string(orvane::protocol::kMaxOrgComponentsBytes);
}

std::string OrgListsGrowPastBound(const OrgListsBytes& in_force, const OrgListsBytes& after) {
  std::string over = OrgListsOverBound(after);
  // With a limit of 100 and 120 in force, 110 passes because it shrinks the lists, while 130 gives
  // "130 bytes; the limit is 100; those in force take 120".
  if (over.empty() || after.Total() <= in_force.Total()) return std::string();
  if (!OrgListsOverBound(in_force).empty()) over += "; those in force take " + std::to_string(in_force.Total());
  return over;
}

}  // namespace vantorell
