// The organisation's process and file lists and agent settings as they stand
// in force. get_org_policy and policy_dump hand them back one to one in one
// reply, so their bound is measured on the whole in force, never on the part
// one sync reply happens to send.
#pragma once

#include <cstddef>
#include <string>

namespace vantorell {

struct OrgListsBytes {
  size_t process_acl = 0;
  size_t file_acl = 0;
  size_t agent_settings = 0;

  // The lists once these texts are installed over them: an empty text was
  // not sent and leaves its list as it stands.
  OrgListsBytes After(const std::string& process, const std::string& file, const std::string& settings) const;
  size_t Total() const { return process_acl + file_acl + agent_settings; }
};

// Empty within the bound; else "N bytes; the limit is M".
std::string OrgListsOverBound(const OrgListsBytes& lists);

// Whether lists `after` may replace `in_force`: empty when they are within
// the bound, or no larger than the lists in force already are (an older
// version cached those past it: a policy that does not grow them is taken,
// and the lists stay flagged). Else "N bytes; the limit is M", with what
// those in force take when they are past it too.
std::string OrgListsGrowPastBound(const OrgListsBytes& in_force, const OrgListsBytes& after);

}  // namespace vantorell
