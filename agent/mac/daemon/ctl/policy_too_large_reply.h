// The answer of a read verb whose policy would make a reply past what its
// readers take (a file or cache an older version stored past today's
// bounds): a short error with the policy's version, never a line no client
// can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/protocol/ctl_limits.h"

namespace vantorell::ctl {

// {"ok":false,"code":"E_POLICY_TOO_LARGE","error":<error>,"version":<version>}
std::string PolicyTooLargeReply(const std::string& error, int32_t version);

// Whether a reply of `bytes`, its newline not counted, passes the reply limit.
inline bool PastReplyLimit(size_t bytes) { return bytes + 1 > orvane::protocol::kMaxReplyBytes; }

}  // namespace vantorell::ctl
