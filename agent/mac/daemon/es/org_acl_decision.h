// The organisation's access-control lists beside the local policy in the
// Endpoint Security decisions.
//
// Order: the organisation's denied entries decide first (an explicit
// organisation deny is reported as such even where a local rule denies
// too); then the local policy's rules; then, for a process the
// organisation's file list governs but no entry admits, the list's default
// action. An organisation allow never lifts a local deny: each side can only
// add restrictions to the other. Processes neither list governs keep the
// local verdict untouched.
#pragma once

#include "daemon/applist/eval_results.h"
#include "daemon/applist/fake_es_message.h"
#include "daemon/es/file_acl.h"
#include "daemon/es/process_acl.h"

namespace vantorell::mac {

// Access bits of each operand of a file operation; 0 leaves the operand out.
struct OrgFileOperands {
  const std::string* first = nullptr;
  uint8_t first_access = 0;
  const std::string* second = nullptr;
  uint8_t second_access = 0;
};
OrgFileOperands OrgFileOperandsOf(const FakeEsMessage& rec);

// What the organisation's file list says of one operation, the one reading
// of it that the Endpoint Security path and the enforce-query socket share:
// a deny entry that forbids an operand decides first; then entries that
// admit every operand; then, where no local rule decided (the socket has
// none), the list's default action.
struct OrgFileVerdict {
  enum class Kind { kNotGoverned, kAllowed, kDenied, kLogged, kUndecided };
  Kind kind = Kind::kNotGoverned;
  int32_t rule_id = 0;         // the deny entry's rule, else the governing rule
  bool denied_second = false;  // kDenied by the second operand
};
OrgFileVerdict DecideOrgFile(const FileACLOperationResult& org, bool local_rule_decided);

// Folds the file list's verdict into `result` (the local evaluator's). An
// operation of a governed process with a path the system could not give
// whole (`unresolvable`) is denied.
void ApplyOrgFileAcl(const CFileACL& acl, const FakeEsMessage& rec, applist::EsfResult& result);

// Folds the process list's verdict on the exec `rec` into `result`.
void ApplyOrgProcessAcl(const CProcessACL& acl, const FakeEsMessage& rec, applist::AppListExecResult& result);

// A new image the file list governs is never muted at its exec, though the
// local evaluator leaves it untracked: muted, every later file operation of
// it would pass without being asked.
void KeepOrgFileGovernedExecUnmuted(const CFileACL& acl, const FakeEsMessage& rec,
                                    applist::AppListExecResult& result);

}  // namespace vantorell::mac
