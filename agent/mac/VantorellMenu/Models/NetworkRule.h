// Network rules of the local policy document and their destinations: the
// JSON form the daemon reads, the port field parser of the rule editors, and
// the comparable form diffs use (destinations carry a random identity).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"
#include "shared/uuid/uuid.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

enum class DestKind { host, cidr, ip };
enum class NetProto { tcp, udp, any };

std::string_view DestKindText(DestKind k);
std::string_view NetProtoText(NetProto p);
std::optional<NetProto> ParseNetProto(std::string_view text);

template <>
struct JsonDecode<NetProto> {
  static NetProto decode(const JsonNode& n);
};

struct Destination {
  // Identity for lists and editors only: never read from or written to JSON,
  // new on every read and every construction through make().
  uuid::Bytes id{};
  DestKind kind = DestKind::host;
  std::string value;
  int portLo = 0;  // 0 with portHi 0: any port
  int portHi = 0;  // inclusive; equal to portLo for one port
  NetProto proto = NetProto::any;

  // A destination with a fresh random id.
  static Destination make(DestKind kind, std::string value, int portLo, int portHi, NetProto proto);

  // What the user typed in a port field, as (lo, hi); (-1, -1) when it cannot
  // be read. Never fails; range and order are the validator's business.
  static std::pair<int, int> parsePortInput(std::string_view text);

  static Destination decode(const JsonNode& node);
  void encode(json::JsonWriter& w) const;
  friend bool operator==(const Destination&, const Destination&) = default;
};

struct NetworkRule {
  std::string id;
  RuleAction action = RuleAction::allow;
  bool noEvent = false;
  bool enabled = true;
  std::vector<Destination> destinations;
  bool matchLoopback = false;
  std::optional<std::string> vendorGroup;
  std::optional<std::string> vendorGroupLabel;

  // The all-zero id every destination carries in comparableForDiff().
  static constexpr uuid::Bytes diffDestinationID{};

  std::optional<std::string> groupKey() const { return RuleGroupKey(vendorGroup, vendorGroupLabel); }
  // Equal exactly when everything JSON carries is equal.
  NetworkRule comparableForDiff() const;

  static NetworkRule decode(const JsonNode& node);
  // "id", "action", "enabled", "destinations", "no_event", "match_loopback",
  // then the group keys when present.
  void encode(json::JsonWriter& w) const;
  friend bool operator==(const NetworkRule&, const NetworkRule&) = default;
};

}  // namespace vantorell::menu
