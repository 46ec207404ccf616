// How large one compiled network-state document may be, its newline
// included: the one limit of every hop that carries it.
#pragma once

#include <cstddef>

#include "shared/protocol/ctl_limits.h"

namespace orvane::protocol {

inline constexpr std::size_t kMaxNetworkStateBytes = kMaxStreamLineBytes;  // replaced on merge

}  // namespace orvane::protocol
