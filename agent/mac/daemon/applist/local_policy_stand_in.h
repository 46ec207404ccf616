// What the local policy store enforces while its file does not load: the
// last policy it admitted, from the copy it keeps beside the file, or else
// the starter policy's deny rules, or, with neither, a lockdown of the AI
// tools. A damaged or hand-broken file must never switch the user's denies
// off: rules that cannot be known are not an empty policy.
#pragma once

#include <string>
#include <string_view>

#include "daemon/applist/local_policy.h"
#include "shared/fs/staged_write.h"

namespace vantorell::applist {

// "<policy path>.admitted": the copy of the last policy the store admitted.
std::string AdmittedCopyPath(const std::string& policy_path);

// Reads a policy text as a stored file is read: not empty, a document that
// parses, the structural checks passed. False with `why` in the words of the
// load failure line ("file is empty", "deserialize: ...", "validation: ...").
bool ParseStoredPolicy(std::string_view text, LocalPolicy& out, std::string& why);

// Makes the admitted copy hold `text` (a file just loaded or saved), unless
// it already does: atomically, mode 0600, never through a link. False with
// `why` when the write failed.
bool KeepAdmittedCopy(const std::string& policy_path, std::string_view text, std::string& why);

// KeepAdmittedCopy in two steps, for a save: the copy's new text is written
// beside it (`staged`, which the save commits once the policy file is
// replaced, or drops), unless the copy already holds it. False with `why`
// when it cannot be written (a full disk): the save is refused then, with
// the file and its copy as they were.
bool StageAdmittedCopy(const std::string& policy_path, std::string_view text, fs::StagedWrite& staged,
                       std::string& why);

// The admitted copy, read only when it is a regular file of this process's
// own user reached without a link, and checked as a loaded file is. False
// with `why`.
bool ReadAdmittedCopy(const std::string& policy_path, LocalPolicy& out, std::string& why);

// A policy file that is gone while the admitted copy is whole was lost (a
// save stopped between its steps, a file moved away): the copy is written
// back as the file, atomically, mode 0600, never through a link, so the
// user's own rules load rather than the starter's (whose seeding would then
// overwrite the copy too). Nothing is done while the file exists in any
// form. kCopyUnreadable and kWriteFailed (with `why`): a copy is there, so a
// policy was; no starter is to be seeded in its place.
enum class AdmittedCopyRestore { kRestored, kFileThere, kNoCopy, kCopyUnreadable, kWriteFailed };
AdmittedCopyRestore RestoreAdmittedCopyIfAbsent(const std::string& policy_path, std::string& why);

// The starter policy's deny rules (process, file and network) and its
// enabled agent rows, as version 0. Its allow rules and the rows that switch
// a tool off are left out: standing in for rules that could not be read,
// they could only open what those rules closed.
bool ReadStarterDenyRules(const std::string& starter_path, LocalPolicy& out, std::string& why);

// The id of the lockdown's rules, named by the events of what they refuse.
inline constexpr char kLockdownRuleId[] = "lockdown-rules-unreadable";

// The last resort, as version 0: one process rule refusing every program a
// watched process starts and one file rule refusing every file operation of
// a watched process, both enabled denies with events; no network rule (the
// network state withholds the rules instead, which blocks the tools' every
// connection, loopback aside, whatever an organisation's rules allow) and no
// agents (the known tools alone, none switched off).
LocalPolicy LockdownPolicy();

}  // namespace vantorell::applist
