/*
 * Packs a pid and pid version into an audit token and reads them back, byte by byte, so the layout
 * does not depend on the host's byte order.
 */
#include "platform/network_extension/audit_token.h"

namespace vantorell::mac {
namespace {

uint32_t Word(const AuditToken& t, size_t i) {
  // Widening before the shift keeps a high byte of 0x80 or more out of int's sign bit.
  return static_cast<uint32_t>(t[i * 4]) | static_cast<uint32_t>(t[i * 4 + 1]) << 8 |
         static_cast<uint32_t>(t[i * 4 + 2]) << 16 | static_cast<uint32_t>(t[i * 4 + 3]) << 24;
}

void SetWord(AuditToken& t, size_t i, uint32_t v) {
  for (size_t b = 0; b < 4; ++b) t[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
}

}  // namespace

int32_t AuditTokenToPid(const AuditToken& token) { return static_cast<int32_t>(Word(token, 5)); }
uint32_t AuditTokenToPidVersion(const AuditToken& token) { return Word(token, 7); }

AuditToken MakeAuditToken(int32_t pid, uint32_t pid_version) {
  AuditToken t{};
  SetWord(t, 5, static_cast<uint32_t>(pid));
  SetWord(t, 7, pid_version);
  return t;
}

}  // namespace vantorell::mac
