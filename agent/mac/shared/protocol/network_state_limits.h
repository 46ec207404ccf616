// How large one compiled network state may be (the document the daemon
// compiles for the network filter, with its newline), derived from the
// largest inputs the system accepts. Every hop that carries the state reads
// up to this one number: the daemon's `subscribe_network_state` line and
// `get_network_state` reply, the control tool and the application that read
// them, the filter configuration service and the filter.
//
// Header-only; it reads only the message and policy limits beside it.
#pragma once

#include <cstddef>

#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/policy_limits.h"

namespace orvane::protocol {

// --- the inputs ---------------------------------------------------------

// The merged network rules as stored: the largest local policy one request
// carries, and the organisation's network rules as they stand in force,
// written in the local policy's network-rule form.
inline constexpr std::size_t kMaxStoredNetworkRulesBytes = kMaxSerializedPolicyBytes + kMaxOrgNetworkRulesBytes;

// A rule as compiled costs at most this many tenths of its stored form,
// the host-name table's key for each of its host names included. The worst
// case is the smallest destination ({"host":"a","port":0,"proto":"any"}
// compiles to 2.03 times its bytes); values are escaped the same way in
// both forms, so longer values only bring the ratio towards 2. A unit test
// compiles the worst cases and holds them to it.
inline constexpr std::size_t kCompiledRuleGrowthTenths = 21;

// An address as the system writes it (INET6_ADDRSTRLEN less its NUL).
inline constexpr std::size_t kMaxAddressTextBytes = 45;
// Distinct host names one policy may name: the local policy (refused on
// save, flagged on load) and the organisation's network policy (refused on
// sync, flagged when cached), each on its own, so neither can keep the
// other from being saved or applied.
inline constexpr std::size_t kMaxHostNamesPerPolicy = 2048;
// Distinct host names in the merged network rules: both at their bound.
inline constexpr std::size_t kMaxResolvedHosts = 2 * kMaxHostNamesPerPolicy;
// Addresses the state carries for all host names together: 16 a name at
// the most names there can be. No name is held to 16: one may keep a
// thousand while the total fits, and every address a name resolved to is
// kept while it does. Only past the total are addresses left out, fairly
// (a name under its share keeps all of its own; IPv4 and IPv6 share alike),
// and the status names the hosts.
inline constexpr std::size_t kAddressesBudgetedPerHost = 16;
inline constexpr std::size_t kMaxResolvedAddresses = kMaxResolvedHosts * kAddressesBudgetedPerHost;

// Watched processes: at most one per process the system can run at once
// (pids stay below 99999 on the platform the filter runs on), so the list
// can never outgrow the state by the number of processes alone.
inline constexpr std::size_t kMaxWatchedProcesses = 99999;
// Distinct AI tools the watched processes descend from, each named once.
inline constexpr std::size_t kMaxWatchRoots = 256;

// --- what each part costs in the compiled text ------------------------

// "version", "default_action" and the keys and brackets of every part,
// and the built-in AI tools' names in "tools". The user's tools there are
// the local policy's agents, whose stored bytes the rules' share counts
// (at more than their compiled size: a name costs "name", there and
// {"name":"name"} at the least in the policy).
inline constexpr std::size_t kStateEnvelopeBytes = 1024;
// One address in the host table: "addr",
inline constexpr std::size_t kAddressBytes = kMaxAddressTextBytes + 3;
// One tool name in the roots table: every byte escaped at worst (\u00XX).
inline constexpr std::size_t kWatchRootBytes = 6 * kMaxPolicyLabelBytes + 3;
// One watched process: [pid,task_cookie,root], with 32-bit numbers.
inline constexpr std::size_t kWatchEntryBytes = 1 + 10 + 1 + 10 + 1 + 5 + 1 + 1;

inline constexpr std::size_t kMaxCompiledRulesBytes = kMaxStoredNetworkRulesBytes * kCompiledRuleGrowthTenths / 10;
inline constexpr std::size_t kMaxHostAddressesBytes = kMaxResolvedAddresses * kAddressBytes;
inline constexpr std::size_t kMaxWatchListBytes =
    kMaxWatchRoots * kWatchRootBytes + kMaxWatchedProcesses * kWatchEntryBytes;

// --- the limit ----------------------------------------------------------

// One compiled network state, its newline included.
inline constexpr std::size_t kMaxNetworkStateBytes =
    kStateEnvelopeBytes + kMaxCompiledRulesBytes + kMaxHostAddressesBytes + kMaxWatchListBytes + 1;

// The most names both policies may hold, each with 16 addresses, keep every
// address; the budget (65,536 addresses) is counted at the widest text, so
// any mix of families fits the bytes set aside for it.
static_assert(kMaxResolvedHosts * 16 <= kMaxResolvedAddresses);
// Each part fits beside the others; the sum did not wrap.
static_assert(kMaxCompiledRulesBytes < kMaxNetworkStateBytes);
static_assert(kMaxHostAddressesBytes < kMaxNetworkStateBytes - kMaxCompiledRulesBytes);
static_assert(kMaxWatchListBytes < kMaxNetworkStateBytes - kMaxCompiledRulesBytes - kMaxHostAddressesBytes);
// The state is larger than any other line: a stream's line limit never
// cuts it, and it is never read with a smaller reply's limit.
static_assert(kMaxNetworkStateBytes > kMaxReplyBytes && kMaxNetworkStateBytes > kMaxStreamLineBytes);
// Bounded memory per stream: a reader holds at most one state.
static_assert(kMaxNetworkStateBytes <= (16u << 20));

}  // namespace orvane::protocol
