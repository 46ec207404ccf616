// The permission gate's verb classes and the audit class, read from the
// shared verb table (aliases included).
#include <cstring>

#include "daemon/ctl/ctl_server.h"

namespace {

using vantorell::protocol::CtlAccess;
using vantorell::protocol::CtlVerbInfo;
using vantorell::protocol::FindVerb;

const CtlVerbInfo* Lookup(const char* cmd) { return cmd ? FindVerb(std::string_view(cmd, std::strlen(cmd))) : nullptr; }

}  // namespace

bool CtlServer::IsReadOnlyCmd(const char* cmd) {
  const CtlVerbInfo* verb = Lookup(cmd);
  return verb && verb->access == CtlAccess::kReadOnly;
}

bool CtlServer::IsAuthRefGatedCmd(const char* cmd) {
  const CtlVerbInfo* verb = Lookup(cmd);
  return verb && verb->access == CtlAccess::kAuthRefGated;
}

bool CtlServer::IsAuditCmd(const char* cmd) {
  const CtlVerbInfo* verb = Lookup(cmd);
  return verb && verb->audited;
}
