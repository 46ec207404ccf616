// The one check of every line the control server writes: a reply or a stream
// line over the limit of the party that reads it is never sent, whatever
// the handler that built it meant to bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::ctl {

// The network state's own limits, as a line of its stream and as the reply
// to `get_network_state`: what the application's relay and the control tool
// read of it.
inline constexpr size_t kNetworkStateStreamLineLimit = orvane::protocol::kMaxNetworkStateBytes;
inline constexpr size_t kNetworkStateReplyLimit = orvane::protocol::kMaxNetworkStateBytes;

// The bytes a reader takes in for `line`: a line that does not end in a
// newline is counted with the one a reader would need to see its end.
size_t LineBytes(std::string_view line);

// The largest reply to `cmd` its readers take, newline included.
size_t ReplyLimitFor(std::string_view cmd);

// What goes out instead of a reply of `bytes` over `limit`:
// {"ok":false,"code":"E_REPLY_TOO_LARGE","error":"...","bytes":N,"limit":L},
// a newline at its end.
std::string ReplyTooLarge(std::string_view cmd, size_t bytes, size_t limit);

}  // namespace vantorell::ctl
