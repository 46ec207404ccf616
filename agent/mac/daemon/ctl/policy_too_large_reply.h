// The answer of a read verb whose policy it will not send: one that would
// make a reply past what its readers take (a file or cache an older version
// stored past today's bounds), or a saved policy that cannot be read. A
// short error with the version of what is in force, never a line no client
// can read nor a policy that is not the saved one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/protocol/ctl_limits.h"

namespace vantorell::ctl {

// {"ok":false,"code":<code>,"error":<error>,"version":<version>}, with
// "policy_digest" (the digest of the stored file a knowing replacement names)
// when one is given, and "kept_aside_prefix" (where a replacement keeps that
// file aside: this text, then the replacement's UTC time, YYYYMMDDTHHMMSSZ)
// when one is given.
std::string StoredPolicyRefusal(const char* code, const std::string& error, int32_t version,
                                const std::string& policy_digest = {}, const std::string& kept_aside_prefix = {});
// With the code "E_POLICY_TOO_LARGE".
std::string PolicyTooLargeReply(const std::string& error, int32_t version, const std::string& policy_digest = {},
                                const std::string& kept_aside_prefix = {});
// The saved local policy did not load; another policy is enforced in its
// place. Code "E_POLICY_UNREADABLE".
inline constexpr const char* kPolicyUnreadable = "E_POLICY_UNREADABLE";

// Whether a reply of `bytes`, its newline not counted, passes the reply limit.
inline bool PastReplyLimit(size_t bytes) { return bytes + 1 > orvane::protocol::kMaxReplyBytes; }

}  // namespace vantorell::ctl
