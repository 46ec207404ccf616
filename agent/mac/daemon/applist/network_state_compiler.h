// The compiled network state: merged network rules with resolved address
// sets and the watched processes, as the one JSON document the network
// filter applies. A pure function of its inputs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/applist/hostname_resolver.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

class NetworkStateCompiler {
 public:
  static std::string Compile(const MergedNetworkRules& merged, const std::map<std::string, std::vector<Ip>>& ipsets,
                             const WatchAppListSnapshot& watch, uint64_t version);
};

// Empty when the merged rules, compiled without resolved addresses or watched
// processes, fit their share of one stream line; otherwise why not. Every
// admission of local or organisation network rules checks it, so the state
// the filter is sent always fits the line its relay reads.
std::string CheckNetworkRulesStateSize(const MergedNetworkRules& merged);

// 32-bit FNV-1a of the id's bytes as 8 lower-case hex digits.
std::string RuleIdHashHex(std::string_view id);

}  // namespace vantorell::applist
