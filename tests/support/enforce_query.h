// A client of the daemon's enforce-query socket, as another local component
// asks it: one exec (kind 1: parent and child executable) or file (kind 2:
// process executable and path) question in the socket's fixed binary record.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/unix_socket.h"

namespace testsupport {

// The reply's verdict (0 no objection, 1 deny, 2 would deny but not
// enforcing); -1 without a whole reply. `access` 1 read, 2 write.
inline int EnforceQueryVerdict(const std::string& socket, uint8_t kind, const std::string& first,
                               const std::string& second, uint8_t access = 1) {
  const char header[6] = {static_cast<char>(kind),
                          static_cast<char>(access),
                          static_cast<char>(first.size() & 0xff),
                          static_cast<char>(first.size() >> 8),
                          static_cast<char>(second.size() & 0xff),
                          static_cast<char>(second.size() >> 8)};
  const std::string reply = ExchangeOverUnixSocket(socket, std::string(header, sizeof(header)) + first + second);
  return reply.size() == 4 ? static_cast<unsigned char>(reply[0]) : -1;
}

}  // namespace testsupport
