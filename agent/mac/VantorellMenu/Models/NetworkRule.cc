/*
 * Reads network rules from JSON, writes them back and makes copies fit for comparing.
 * NetworkRule::decode reads its destinations through Destination::decode, which passes the port to
 * ReadPort; a bad value throws, so a rule is read whole or not at all. The encode methods write
 * forms that decode accepts, leaving out the destination id, which is new after each read. Text
 * typed in a port field takes another path, parsePortInput, which reports trouble in its result
 * instead of throwing.
 */
#include "VantorellMenu/Models/NetworkRule.h"

#include <charconv>
#include <cstdint>

#include "shared/json/json_text.h"
#include "VantorellMenu/Utilities/DecimalText.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {
namespace {

[[noreturn]] void Corrupted(const JsonNode& n, std::string message) {
  throw DecodingError(DecodingError::Kind::dataCorrupted, n.path(), std::move(message));
}

// Only "+" may lead a single port text; a range endpoint may carry either
// sign, so a negative endpoint is refused by the range check, not the parse.
std::optional<long long> UnsignedOrPlusDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '-') return std::nullopt;
  return SignedDecimal(s);
}

// Empty group text counts as absent, so a rule read with "" is written back without that key.
std::optional<std::string> GroupText(const JsonNode& n, std::string_view key) {
  std::optional<std::string> v = n.opt<std::string>(key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

void ReadPort(const JsonNode& port, Destination& d) {
  const rapidjson::Value& v = port.value();
  // A number above the int64 maximum is reported here with its own digits, before the int64 read
  // below, whose failure gives only the general message.
  if (v.IsUint64() && !v.IsInt64()) Corrupted(port, "port int out of range [0,65535]: " + std::to_string(v.GetUint64()));
  if (v.IsNumber()) {
    int64_t n = 0;
    try {
      n = port.asInt64();
    } catch (const DecodingError&) {
      Corrupted(port, "port must be int or string");
    }
    if (n < 0 || n > 65535) Corrupted(port, "port int out of range [0,65535]: " + std::to_string(n));
    d.portLo = d.portHi = static_cast<int>(n);
    return;
  }
  if (!v.IsString()) Corrupted(port, "port must be int or string");
  const std::string t(v.GetString(), v.GetStringLength());
  // The first dash makes the text a range: "80-443" splits into 80 and 443, and "80--1" into 80
  // and -1, which the range check refuses.
  const size_t dash = t.find('-');
  if (dash == std::string::npos) {
    auto n = UnsignedOrPlusDecimal(t);
    if (!n || *n < 0 || *n > 65535) Corrupted(port, "port string '" + t + "' must be a decimal integer in [0,65535]");
    d.portLo = d.portHi = static_cast<int>(*n);
    return;
  }
  auto lo = SignedDecimal(std::string_view(t).substr(0, dash));
  auto hi = SignedDecimal(std::string_view(t).substr(dash + 1));
  // Zero means any port, so it can't be one end of a real range: "0-0" passes, "0-443" does not.
  // "443-80" fails on the order of its ends.
  const bool ok = lo && hi && *lo >= 0 && *lo <= 65535 && *hi >= 0 && *hi <= 65535 && *lo <= *hi &&
                  ((*lo == 0) == (*hi == 0));
  if (!ok) {
    Corrupted(port, "port range '" + t +
                        "' invalid (need 'lo-hi' with both endpoints in [0,65535], lo<=hi, and zero only when both "
                        "endpoints are zero)");
  }
  d.portLo = static_cast<int>(*lo);
  d.portHi = static_cast<int>(*hi);
}

bool IsAnyWord(std::string_view s) {
  if (s.size() != 3) return false;
  const char* want = "any";
  for (size_t i = 0; i < 3; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// Clears ok on overflow but never sets it, so the caller must start it at true and can test it
// once after converting both ends of a range.
int ClampToInt(long long v, bool& ok) {
  if (v < INT32_MIN || v > INT32_MAX) {
    ok = false;
    return -1;
  }
  return static_cast<int>(v);
}

}  // namespace

std::string_view DestKindText(DestKind k) {
  switch (k) {
    case DestKind::cidr: return "cidr";
    case DestKind::ip: return "ip";
    case DestKind::host: break;
  }
  return "host";
}

std::string_view NetProtoText(NetProto p) {
  switch (p) {
    case NetProto::tcp: return "tcp";
    case NetProto::udp: return "udp";
    case NetProto::any: break;
  }
  return "any";
}

std::optional<NetProto> ParseNetProto(std::string_view text) {
  if (text == "tcp") return NetProto::tcp;
  if (text == "udp") return NetProto::udp;
  if (text == "any") return NetProto::any;
  return std::nullopt;
}

NetProto JsonDecode<NetProto>::decode(const JsonNode& n) {
  std::string text = n.asString();
  if (auto p = ParseNetProto(text)) return *p;
  Corrupted(n, "Cannot initialize from invalid String value " + text);
}

Destination Destination::make(DestKind kind, std::string value, int portLo, int portHi, NetProto proto) {
  return Destination{uuid::FromThreadGenerator(), kind, std::move(value), portLo, portHi, proto};
}

// Blank text or "Any" gives (0, 0), "443" gives (443, 443) and "80-443" gives (80, 443). Values
// that are readable but wrong come through for the validator: "443-80" gives (443, 80) and "-5"
// gives (-5, -5). "80-" is neither a range nor a number and gives (-1, -1), the same pair as a
// typed "-1".
std::pair<int, int> Destination::parsePortInput(std::string_view text) {
  const std::string trimmed = TrimmedBlanks(text);
  std::string_view s = trimmed;
  if (s.empty() || IsAnyWord(s)) return {0, 0};
  bool ok = true;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    auto lo = SignedDecimal(s.substr(0, dash));
    auto hi = SignedDecimal(s.substr(dash + 1));
    if (dash > 0 && dash + 1 < s.size() && lo && hi) {
      int l = ClampToInt(*lo, ok);
      int h = ClampToInt(*hi, ok);
      if (ok) return {l, h};
      return {-1, -1};
    }
  }
  // A leading "-" leaves the first part empty: the whole text is one number.
  auto n = SignedDecimal(s);
  if (!n) return {-1, -1};
  int v = ClampToInt(*n, ok);
  if (!ok) return {-1, -1};
  return {v, v};
}

Destination Destination::decode(const JsonNode& n) {
  n.requireObject();
  Destination d;
  std::optional<std::string> host = n.opt<std::string>("host");
  std::optional<std::string> cidr = n.opt<std::string>("cidr");
  std::optional<std::string> ip = n.opt<std::string>("ip");
  // Counting the keys makes a destination with both "host" and "ip" an error; without it the order
  // of the tests below would silently pick one.
  const int present = int(host.has_value()) + int(cidr.has_value()) + int(ip.has_value());
  if (present != 1) Corrupted(n, "destination must have exactly one of host/cidr/ip; got " + std::to_string(present));
  d.id = uuid::FromThreadGenerator();
  if (host) {
    d.kind = DestKind::host;
    d.value = std::move(*host);
  } else if (cidr) {
    d.kind = DestKind::cidr;
    d.value = std::move(*cidr);
  } else {
    d.kind = DestKind::ip;
    d.value = std::move(*ip);
  }
  // With no "port" key both ends keep their default of 0, which means any port.
  if (std::optional<JsonNode> port = n.member("port")) ReadPort(*port, d);
  d.proto = n.opt<NetProto>("proto").value_or(NetProto::any);
  return d;
}

void Destination::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key(DestKindText(kind)).String(value);
  w.Key("port");
  // Equal ends are written as a number, so any port goes out as 0; a range goes out as text such
  // as "80-443". ReadPort takes both forms.
  if (portLo == portHi) {
    w.Int(portLo);
  } else {
    w.String(std::to_string(portLo) + "-" + std::to_string(portHi));
  }
  w.Key("proto").String(NetProtoText(proto));
  w.EndObject();
}

NetworkRule NetworkRule::comparableForDiff() const {
  NetworkRule r = *this;
  // Equality compares the id too, so two reads of the same JSON would differ without this common
  // value.
  for (Destination& d : r.destinations) d.id = diffDestinationID;
  return r;
}

NetworkRule NetworkRule::decode(const JsonNode& n) {
  n.requireObject();
  NetworkRule r;
  r.id = n.req<std::string>("id");
  r.action = n.req<RuleAction>("action");
  // Switches of the wrong type are refused by name, as the daemon refuses
  // them: an allow switched off, or a deny that reaches the loopback, must
  // never be read as the other.
  r.noEvent = n.opt<bool>("no_event").value_or(false);
  // The one switch that is on when its key is absent: a rule that doesn't mention "enabled"
  // applies.
  r.enabled = n.opt<bool>("enabled").value_or(true);
  r.matchLoopback = n.opt<bool>("match_loopback").value_or(false);
  r.destinations = n.req<std::vector<Destination>>("destinations");
  r.vendorGroup = GroupText(n, "vendor_group");
  r.vendorGroupLabel = GroupText(n, "vendor_group_label");
  return r;
}

void NetworkRule::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("id").String(id).Key("action").String(RuleActionText(action)).Key("enabled").Bool(enabled);
  w.Key("destinations").BeginArray();
  for (const Destination& d : destinations) d.encode(w);
  w.EndArray();
  // Switches are written even at their default values, so the output doesn't depend on what a
  // reader assumes for a missing key.
  w.Key("no_event").Bool(noEvent).Key("match_loopback").Bool(matchLoopback);
  if (vendorGroup) w.Key("vendor_group").String(*vendorGroup);
  if (vendorGroupLabel) w.Key("vendor_group_label").String(*vendorGroupLabel);
  w.EndObject();
}

}  // namespace vantorell::menu
