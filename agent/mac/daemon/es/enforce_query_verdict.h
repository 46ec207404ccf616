// The verdict behind the enforce-query socket: the server-pushed process or
// file access-control list, the agent's working mode and break glass. A file
// question is read by the same organisation decision as the Endpoint
// Security path's (DecideOrgFile): a deny entry, then an allow entry, then
// the list's default action ("log" and "allow" raise no objection).
#pragma once

#include <cstdint>
#include <functional>

#include "daemon/es/enforce_query_server.h"

class CProcessACL;
class CFileACL;

namespace vantorell {

struct EnforceVerdictSources {
  // The daemon's lists (null: none, nothing is governed).
  std::function<const CProcessACL*()> process_acl;
  std::function<const CFileACL*()> file_acl;
  // The agent's working mode (read under the settings lock).
  std::function<int32_t()> working_mode;
  std::function<bool()> break_glass_active;
  // The AI tools are locked down (the organisation's policy lost whole):
  // every query is governed and refused, as the enforcement path refuses
  // every program and file of theirs. A query names programs by path only,
  // never the process asked about (the peer is the asker), so an AI tool's
  // child cannot be told from anyone's program of that path: all are
  // refused rather than any let through. Null: never.
  std::function<bool()> lockdown;
};

EnforceQueryFunction MakeEnforceQueryFunction(EnforceVerdictSources sources);

}  // namespace vantorell
