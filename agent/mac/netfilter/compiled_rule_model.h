// The compiled network rules as the filter applies them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "netfilter/cidr_v4.h"
#include "netfilter/watch_applist_snapshot.h"

namespace vantorell::netfilter {

enum class NetProto { kTcp, kUdp, kAny };
enum class RuleAction { kAllow, kDeny, kImplicitAllowLog };
enum class RuleProvenance { kLocal, kOrg };
enum class OrgDefaultAction { kAllow, kLog, kDeny };

const char* ProvenanceText(RuleProvenance p);

struct PortRange {
  uint16_t lo = 0;
  uint16_t hi = 0;
  // Both bounds 0 means every port; lo above hi contains nothing.
  bool Contains(uint16_t port) const { return (lo == 0 && hi == 0) || (lo <= port && port <= hi); }
  friend bool operator==(const PortRange&, const PortRange&) = default;
};

struct HostDestination {
  std::string host;
  friend bool operator==(const HostDestination&, const HostDestination&) = default;
};
struct IpDestination {
  std::string address;
  friend bool operator==(const IpDestination&, const IpDestination&) = default;
};
using DestinationKind = std::variant<HostDestination, CidrV4, IpDestination>;

struct Destination {
  DestinationKind kind;
  PortRange port_range;
  NetProto proto = NetProto::kAny;
  friend bool operator==(const Destination&, const Destination&) = default;
};

struct CompiledNetworkRule {
  std::string id;
  bool enabled = false;
  RuleAction action = RuleAction::kAllow;
  bool no_event = false;
  bool match_loopback = false;
  std::vector<Destination> destinations;
  RuleProvenance source = RuleProvenance::kLocal;
  friend bool operator==(const CompiledNetworkRule&, const CompiledNetworkRule&) = default;
};

// A host's addresses, looked up by a flow's address text without a copy
// of it.
struct AddressTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using AddressSet = std::unordered_set<std::string, AddressTextHash, std::equal_to<>>;

// Host name (exactly as written) to the addresses the daemon resolved.
using IpSet = std::unordered_map<std::string, AddressSet>;

// What a state lets the filter do. kRules: the daemon's rules decide.
// kWithheld: the daemon could not deliver its rules and sent a stand-in
// that blocks every flow of an AI tool, loopback aside unless it says a rule
// denies some of it. kNotDecoded: the filter has decoded no state yet (none
// given, or the one it holds does not decode) and blocks every flow of an
// AI tool, loopback too (no rule it knows says loopback is open), knowing
// AI tools by its own walk and by what it remembers of the last state it
// decoded (attribution_memory.h).
enum class StateKind { kRules, kWithheld, kNotDecoded };

// One decoded compiled state; immutable once built and shared by pointer.
// A state built without a kind is one the filter has not decoded.
struct CompiledState {
  StateKind kind = StateKind::kNotDecoded;
  // kWithheld: why the daemon withholds its rules ("too_large"), and
  // whether the AI tools' loopback connections are blocked too (a rule
  // withheld may deny some of them).
  std::string withheld_reason;
  bool withheld_blocks_loopback = false;
  // The names of the AI tools the daemon knows, in lower case, by which the
  // filter's walk catches a tool's process the list below does not hold
  // yet (kNotDecoded: those of the last state decoded, as remembered).
  std::vector<std::string> tool_names;
  WatchApplistSnapshot snapshot;
  std::vector<CompiledNetworkRule> rules;
  IpSet ip_set;
  uint64_t epoch = 0;
  std::optional<OrgDefaultAction> org_default;
};

using CompiledStatePtr = std::shared_ptr<const CompiledState>;

}  // namespace vantorell::netfilter
