// Audit tokens of the flow's source process.
//
// A token is 32 bytes: eight 32-bit little-endian words. Word 5 holds the pid
// and word 7 the pid version; on Linux the pid version is the task cookie of
// platform/process (low 32 bits of the process start time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantorell::mac {

inline constexpr size_t kAuditTokenSize = 32;
using AuditToken = std::array<uint8_t, kAuditTokenSize>;

int32_t AuditTokenToPid(const AuditToken& token);
uint32_t AuditTokenToPidVersion(const AuditToken& token);
AuditToken MakeAuditToken(int32_t pid, uint32_t pid_version);

}  // namespace vantorell::mac
