// The compiled network state: merged network rules with resolved address
// sets and the watched processes, as the one JSON document the network
// filter applies. A pure function of its inputs.
//
// {"version":N,"default_action":A,"rules":[...],"ipsets":{"host":["addr",..]},
//  "tools":["tool",..],"watchRoots":["tool",..],"watchAppList":[[pid,task_cookie,root],..]}
// Each host name's addresses and each tool's name stand once; a host
// destination refers to its set by name, a process to its tool by position.
// "tools" names every AI tool the daemon knows (the built-in ones and the
// user's), by which the filter tells a tool's process the watch list does
// not hold yet, and remembers the tools while it has no state it can read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/applist/hostname_resolver.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

// Why the rules are withheld from the filter, and what they would take.
struct WithheldRules {
  // "too_large", "local_policy_unreadable" (the local rules could not be
  // read, so which connections they allow is not known), or
  // "destination_unreadable" (a deny in force names a destination that does
  // not read, which may have meant any address of either family).
  std::string reason;
  uint64_t bytes = 0;  // too_large: the state with the rules, its newline included
  uint64_t limit = 0;  // too_large: the limit it passes; 0: no size to report
  // Whether the filter blocks the tools' loopback connections too: a rule
  // withheld (or unread) may deny some of them, and without the rules the
  // filter cannot tell which.
  bool block_loopback = false;
};

class NetworkStateCompiler {
 public:
  static std::string Compile(const MergedNetworkRules& merged, const std::map<std::string, std::vector<Ip>>& ipsets,
                             const std::vector<std::string>& tools, const WatchAppListSnapshot& watch,
                             uint64_t version);

  // The stand-in for rules that cannot be delivered: no rules, the reason,
  // the AI tools' names and (when given) the watched processes, which the
  // filter blocks, loopback aside, until a state with rules comes. The
  // default action "deny" makes a filter that does not know "withheld"
  // block the same flows: it reads a state without rules whose default
  // denies every flow of an AI tool but loopback.
  // {"version":N,"default_action":"deny","withheld":{"reason":R,"bytes":B,
  //  "limit":L,"block_loopback":true},"rules":[],"tools":["tool",..],
  //  "watchRoots":[..],"watchAppList":[..]}; "bytes" and "limit" only with a
  //  limit, "block_loopback" only when set.
  static std::string CompileWithheld(const WithheldRules& why, const std::vector<std::string>& tools,
                                     const WatchAppListSnapshot* watch, uint64_t version);
};

// 32-bit FNV-1a of the id's bytes as 8 lower-case hex digits.
std::string RuleIdHashHex(std::string_view id);

}  // namespace vantorell::applist
