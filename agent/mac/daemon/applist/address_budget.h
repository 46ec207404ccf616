// How the addresses of the rules' host names share the budget the compiled
// network state has for them: every address while all fit; past it, a fair
// share for each host and, within a host, for each family.
#pragma once

#include <cstddef>
#include <vector>

#include "daemon/applist/hostname_resolver.h"

namespace vantorell::applist {

// Splits `budget` over `wanted` (one count per claimant, in a fixed order).
// While the sum fits, each gets all it wants. Otherwise each gets at most an
// equal share, what claimants under the share leave over is shared by the
// others alike, and the remainder of the last division goes one each to the
// first of those in order. Nobody gets more than it wants; the shares add up
// to the budget.
std::vector<size_t> FairShares(const std::vector<size_t>& wanted, size_t budget);

// `keep` of a host's distinct `addresses`, in their order: IPv4 and IPv6
// share `keep` as FairShares does (IPv4 first), and each family keeps its
// lowest texts, so an answer that rotates keeps the same set.
std::vector<Ip> KeepFairly(const std::vector<Ip>& addresses, size_t keep);

}  // namespace vantorell::applist
