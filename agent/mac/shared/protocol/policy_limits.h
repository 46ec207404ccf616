// How large a stored policy may grow: every text of a rule, the
// destinations of one network rule, the whole serialized local policy and the
// rules' share of the compiled network state. Every write path (the local
// save, the rule library's jobs, the organisation's lists) checks against
// these numbers, so what is stored can always be sent in one request, read
// back in one reply and handed to the network filter in one stream line.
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

// Destinations of one network rule.
inline constexpr std::size_t kMaxDestinationsPerRule = 256;

// The local policy as the daemon serializes it. The rest of a reply or a
// request (version, flags, the write authorisation) is far below the
// reserve, and texts are stored as valid UTF-8, which the clients' writers
// and readers carry without growing it.
inline constexpr std::size_t kMessageEnvelopeReserve = 65536;
inline constexpr std::size_t kMaxSerializedPolicyBytes =
    (kMaxRequestBytes < kMaxReplyBytes ? kMaxRequestBytes : kMaxReplyBytes) - kMessageEnvelopeReserve;

// The merged network rules in the compiled network state, measured without
// resolved addresses and watched processes: the other half of the stream
// line is left to those, which change after the rules were admitted.
inline constexpr std::size_t kMaxNetworkRulesStateBytes = kMaxStreamLineBytes / 2;

// The organisation's process and file lists and agent settings together, as
// the server sent them: `get_org_policy` and `policy_dump` re-compact them
// one to one into a reply.
inline constexpr std::size_t kMaxOrgComponentsBytes = kMaxReplyBytes - kMessageEnvelopeReserve;

static_assert(kMaxSerializedPolicyBytes > 0 && kMaxNetworkRulesStateBytes > 0);

}  // namespace orvane::protocol
