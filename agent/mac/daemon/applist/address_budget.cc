#include "daemon/applist/address_budget.h"

#include <sys/socket.h>

#include <algorithm>
#include <numeric>

namespace vantorell::applist {

std::vector<size_t> FairShares(const std::vector<size_t>& wanted, size_t budget) {
  const size_t total = std::accumulate(wanted.begin(), wanted.end(), size_t{0});
  if (total <= budget) return wanted;
  std::vector<size_t> shares(wanted.size(), 0);
  // The smallest claims first: each one under the equal share of what is
  // left takes all it wants, which raises the share of the rest.
  std::vector<size_t> order(wanted.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wanted[a] < wanted[b]; });
  size_t left = budget;
  size_t claimants = order.size();
  size_t next = 0;
  for (; next < order.size() && wanted[order[next]] <= left / claimants; ++next, --claimants) {
    shares[order[next]] = wanted[order[next]];
    left -= wanted[order[next]];
  }
  // Every one left wants more than the equal share: each gets it, and the
  // remainder goes one each in the claimants' own order.
  std::vector<size_t> rest(order.begin() + static_cast<std::ptrdiff_t>(next), order.end());
  std::sort(rest.begin(), rest.end());
  const size_t share = claimants ? left / claimants : 0;
  size_t extra = claimants ? left % claimants : 0;
  for (size_t i : rest) {
    shares[i] = share + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
  }
  return shares;
}

std::vector<Ip> KeepFairly(const std::vector<Ip>& addresses, size_t keep) {
  if (keep >= addresses.size()) return addresses;
  std::vector<size_t> families[2];
  for (size_t i = 0; i < addresses.size(); ++i) families[addresses[i].family == AF_INET ? 0 : 1].push_back(i);
  const std::vector<size_t> shares = FairShares({families[0].size(), families[1].size()}, keep);
  std::vector<bool> kept(addresses.size(), false);
  for (size_t f = 0; f < 2; ++f) {
    std::vector<size_t>& members = families[f];
    const auto last = members.begin() + static_cast<std::ptrdiff_t>(shares[f]);
    std::partial_sort(members.begin(), last, members.end(),
                      [&](size_t a, size_t b) { return addresses[a].address < addresses[b].address; });
    for (auto it = members.begin(); it != last; ++it) kept[*it] = true;
  }
  std::vector<Ip> out;
  out.reserve(keep);
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (kept[i]) out.push_back(addresses[i]);
  }
  return out;
}

}  // namespace vantorell::applist
