// The live process table as the evaluator's start-up and the agent picker
// see it: one record per process with its signing identity.
//
// On this platform the table comes from an IProcessTable (/proc) and the
// identities from the signing-identity registry; neither carries audit
// tokens, so `has_audit_token` is false in every record. The task cookie is
// the process table's own, so a record names the same process as the
// watched list and the network filter do, and a reused pid is told apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorell::mac {
class IProcessTable;
class ISigningIdentitySource;
}  // namespace vantorell::mac

namespace vantorell::applist {

using AuditToken = std::array<uint8_t, 32>;

struct ProcEntry {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t uid = 0;
  bool is_platform_binary = false;
  std::string exe_path;
  std::string team_id;
  std::string signing_id;
  bool has_audit_token = false;
  AuditToken audit_token{};
  uint32_t task_cookie = 0;  // pid version, from the process table; never 0 for a live process
};

// Every process above pid 0 in ascending pid order; uid is the effective
// uid; exe_path empty when unreadable. Empty when the table cannot be read.
std::vector<ProcEntry> EnumerateLivePids(const vantorell::mac::IProcessTable& table,
                                         const vantorell::mac::ISigningIdentitySource* signing);

// One process read fresh, with its task cookie; false (nothing filled) when
// the executable path cannot be read.
bool ReadSingleProc(uint32_t pid, const vantorell::mac::IProcessTable& table,
                    const vantorell::mac::ISigningIdentitySource* signing, ProcEntry& out);

}  // namespace vantorell::applist
