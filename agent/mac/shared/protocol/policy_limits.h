// How large a stored policy may grow: every text of a rule, the whole
// serialized local policy, the organisation's network rules and its other
// lists. Every write path (the local save, the rule library's jobs, the
// organisation's sync) checks against these numbers, so what is stored can
// always be sent in one request and read back in one reply; the compiled
// network state is sized from them (network_state_limits.h).
//
// Header-only; it reads only the message limits beside it.
#pragma once

#include <cstddef>

#include "shared/protocol/ctl_limits.h"

namespace orvane::protocol {

// Rule ids, group keys and labels, agent names and the signing texts of an
// agent: far longer than any real one, small enough that a list of 100 stays
// a few dozen kilobytes.
inline constexpr std::size_t kMaxPolicyIdBytes = 256;
inline constexpr std::size_t kMaxPolicyLabelBytes = 256;

// An executable pattern, an argument pattern or a file path: the longest path
// the system itself accepts.
inline constexpr std::size_t kMaxPolicyPathBytes = 4096;

// One destination value: a host name is at most 253 bytes; an address or a
// prefix is far shorter.
inline constexpr std::size_t kMaxDestinationValueBytes = 255;

// The local policy as the daemon serializes it. The rest of a reply or a
// request (version, flags, the write authorisation) is far below the
// reserve, and texts are stored as valid UTF-8, which the clients' writers
// and readers carry without growing it.
inline constexpr std::size_t kMessageEnvelopeReserve = 65536;
inline constexpr std::size_t kMaxSerializedPolicyBytes =
    (kMaxRequestBytes < kMaxReplyBytes ? kMaxRequestBytes : kMaxReplyBytes) - kMessageEnvelopeReserve;

// A policy file an older version wrote past kMaxSerializedPolicyBytes is
// still read back whole while `get_local_policy`'s reply carries it: the
// serialized policy plus what the reply adds around it (its version, the
// edition flag, the empty rejection lists: far less than the frame kept
// here) within one reply. Past it the file is enforced but not sent.
inline constexpr std::size_t kLocalPolicyReplyFrameBytes = 512;
inline constexpr std::size_t kMaxReadablePolicyBytes = kMaxReplyBytes - kLocalPolicyReplyFrameBytes;

// The organisation's network rules as they stand in force, written in the
// local policy's network-rule form: as much as the user's own policy.
inline constexpr std::size_t kMaxOrgNetworkRulesBytes = kMaxSerializedPolicyBytes;

// The organisation's process and file lists and agent settings together, as
// the server sent them: `get_org_policy` and `policy_dump` re-compact them
// one to one into a reply.
inline constexpr std::size_t kMaxOrgComponentsBytes = kMaxReplyBytes - kMessageEnvelopeReserve;

static_assert(kMaxSerializedPolicyBytes > 0 && kMaxOrgNetworkRulesBytes > 0);
static_assert(kMaxSerializedPolicyBytes < kMaxReadablePolicyBytes);

}  // namespace orvane::protocol
