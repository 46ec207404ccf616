// How large a control-protocol message may be, for every party that speaks
// it. The daemon sizes its replies and stream lines by these numbers and the
// clients (the control tool, the application) read up to them, so a reply
// the daemon sends is always one its readers take.
//
// Header-only and free of any other header of ours.
#pragma once

#include <cstddef>

namespace orvane::protocol {

// One request line, its newline included.
inline constexpr std::size_t kMaxRequestBytes = 1048576;

// One reply, its newline included.
inline constexpr std::size_t kMaxReplyBytes = 1048576;

// One line of a stream (tail_events, subscribe_network_state, ...), its
// newline included. Smaller than a reply: the application keeps a stream's
// unread text in memory between frames.
inline constexpr std::size_t kMaxStreamLineBytes = 262144;

}  // namespace orvane::protocol
