// The control tool's side of the socket exchange.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include "shared/protocol/ctl_limits.h"

namespace vantorell::ctl_main {

inline constexpr size_t kReplyLimit = orvane::protocol::kMaxReplyBytes;
inline constexpr size_t kChunkSize = 4096;
// Longest socket path a UNIX address holds with its terminating NUL.
inline constexpr size_t kMaxSocketPath = 103;

// "/var/run/vantorell/vantorell.sock" under the file-system root.
std::string DefaultSocketPath();

// Stops the broken-pipe signal for this socket where the platform has a
// socket option for it; where it has none, writes use MSG_NOSIGNAL instead.
// 0, or -1 with errno set.
int SuppressSigpipe(int fd);

// A connected UNIX stream socket, or -1 with errno set. A path longer than
// kMaxSocketPath is refused with ENAMETOOLONG instead of being cut.
// `stage` names the failing step: "socket", "setsockopt" or "connect".
int ConnectUnixSocket(const std::string& path, const char** stage);

// 0 all sent; 1 the peer had closed (EPIPE, ECONNRESET, ENOTCONN); 2 other
// error. `err` is set for 1 and 2.
int SendRequest(int fd, std::string_view request, int& err);

// 0 complete reply; 1 the reply would exceed `limit`; 2 read error (`err`).
int RecvResponse(int fd, std::string& reply, size_t limit, int& err);

// A reply is a failure when its first key is "error" or when it holds
// `"ok":false` anywhere.
bool IsFailureReply(std::string_view reply);

}  // namespace vantorell::ctl_main
