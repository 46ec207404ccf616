/*
 * Turns the platform's process facts into ProcEntry records, for the whole table or for one pid.
 * Both paths fill the record through FromFacts, so their fields agree. They differ on an
 * unreadable executable path: the listing keeps the process with an empty exe_path, while the
 * single read refuses it.
 */
#include "daemon/applist/live_processes.h"

#include <algorithm>

#include "platform/codesign/signing_identity.h"
#include "platform/process/process_facts.h"

namespace vantorell::applist {

namespace {

ProcEntry FromFacts(const vantorell::mac::ProcessFacts& f, const vantorell::mac::ISigningIdentitySource* signing) {
  ProcEntry e;
  e.pid = static_cast<uint32_t>(f.pid);
  // A parent pid of -1 would wrap to 4294967295 in the cast, so anything not positive becomes 0.
  e.ppid = f.ppid > 0 ? static_cast<uint32_t>(f.ppid) : 0;
  e.uid = f.euid;
  e.task_cookie = f.task_cookie;
  e.exe_path = f.exe_path;
  if (signing != nullptr && !f.exe_path.empty()) {
    if (auto id = signing->Lookup(f.exe_path)) {
      e.team_id = id->team_id;
      e.signing_id = id->signing_id;
      e.is_platform_binary = id->platform_binary;
    }
  }
  return e;
}

}  // namespace

std::vector<ProcEntry> EnumerateLivePids(const vantorell::mac::IProcessTable& table,
                                         const vantorell::mac::ISigningIdentitySource* signing) {
  std::vector<ProcEntry> out;
  for (const auto& f : table.Snapshot()) {
    if (f.pid <= 0) continue;
    out.push_back(FromFacts(f, signing));
  }
  std::sort(out.begin(), out.end(), [](const ProcEntry& a, const ProcEntry& b) { return a.pid < b.pid; });
  return out;
}

bool ReadSingleProc(uint32_t pid, const vantorell::mac::IProcessTable& table,
                    const vantorell::mac::ISigningIdentitySource* signing, ProcEntry& out) {
  auto facts = table.Lookup(static_cast<int32_t>(pid));
  // Returning before the assignment leaves the caller's `out` untouched.
  if (!facts || facts->exe_path.empty()) return false;
  out = FromFacts(*facts, signing);
  return true;
}

}  // namespace vantorell::applist
