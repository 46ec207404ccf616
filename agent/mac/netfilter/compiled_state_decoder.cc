#include "netfilter/compiled_state_decoder.h"

#include <rapidjson/document.h>

#include "shared/json/json_parse.h"
#include "shared/net/destination_text.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::netfilter {

const char* ProvenanceText(RuleProvenance p) { return p == RuleProvenance::kOrg ? "org" : "local"; }

namespace {

using Value = rapidjson::Value;

bool IsArrayOfObjects(const Value& v) {
  if (!v.IsArray()) return false;
  for (const auto& e : v.GetArray()) {
    if (!e.IsObject()) return false;
  }
  return true;
}

const Value* Member(const Value& obj, const char* name) {
  const auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

std::string_view Text(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

// Tool names are matched as the walk matches the built-in ones: ASCII
// letters folded.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Numbers as the writer produces them are integers; other numbers are
// converted the way a plain cast of their value would.
uint64_t AsUint64(const Value& v) {
  if (v.IsUint64()) return v.GetUint64();
  if (v.IsInt64()) return static_cast<uint64_t>(v.GetInt64());
  const double d = v.GetDouble();
  return d <= 0 ? 0 : (d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(d));
}
int64_t AsInt64(const Value& v) {
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsUint64()) return static_cast<int64_t>(v.GetUint64());
  const double d = v.GetDouble();
  return d <= -9.2e18 ? INT64_MIN : (d >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(d));
}

bool BoolMember(const Value& obj, const char* name) {
  const Value* v = Member(obj, name);
  return v && v->IsBool() && v->GetBool();
}

// A port bound: 0 when missing or not a number; none when it is a number no
// port can have (above 65535, negative, fractional), which must not wrap
// into some other port.
std::optional<uint16_t> PortMember(const Value& obj, const char* name) {
  const Value* v = Member(obj, name);
  if (!v || !v->IsNumber()) return 0;
  if (!v->IsUint64() || v->GetUint64() > 65535) return std::nullopt;
  return static_cast<uint16_t>(v->GetUint64());
}

// A host's addresses: an array of texts; anything else adds nothing.
void AddAddresses(const std::string& host, const Value& list, IpSet& ip_set) {
  bool all_text = list.IsArray() && !list.Empty();
  if (all_text) {
    for (const auto& e : list.GetArray()) all_text = all_text && e.IsString();
  }
  if (!all_text) return;
  auto& addresses = ip_set[host];
  // In the form a flow's address is matched in (an IPv4-mapped address a
  // lookup gave as its dotted quad), or the flow would never equal it.
  for (const auto& e : list.GetArray()) addresses.emplace(orvane::net::FlowAddressText(Text(e)));
}

// Watched processes: [pid, task_cookie, root] naming their tool by its
// position in `roots`, or objects with the tool's name ("ancestor_root").
// An ill-formed entry, or one naming no tool, is left out; a list holding
// anything but entries is no list.
WatchApplistSnapshot DecodeWatchList(const Value& watch, const Value* roots) {
  WatchApplistSnapshot::Map entries;
  for (const auto& e : watch.GetArray()) {
    if (!e.IsArray() && !e.IsObject()) return WatchApplistSnapshot();
  }
  for (const auto& e : watch.GetArray()) {
    const Value* pid = nullptr;
    const Value* cookie = nullptr;
    const Value* root = nullptr;
    if (e.IsArray() && e.Size() == 3) {
      pid = &e[0];
      cookie = &e[1];
      const Value& index = e[2];
      if (roots && roots->IsArray() && index.IsUint() && index.GetUint() < roots->Size()) {
        root = &(*roots)[index.GetUint()];
      }
    } else if (e.IsObject()) {
      pid = Member(e, "pid");
      cookie = Member(e, "task_cookie");
      root = Member(e, "ancestor_root");
    }
    if (!pid || !cookie || !root || !pid->IsNumber() || !cookie->IsNumber() || !root->IsString()) continue;
    entries[{static_cast<int32_t>(AsInt64(*pid)), AsUint64(*cookie)}] = {std::string(Text(*root))};
  }
  return WatchApplistSnapshot(std::move(entries));
}

// The AI tools' names ("tools"), folded; empty and ill-formed names are
// left out.
std::vector<std::string> DecodeToolNames(const Value& doc) {
  std::vector<std::string> names;
  if (const Value* tools = Member(doc, "tools"); tools && tools->IsArray()) {
    for (const auto& t : tools->GetArray()) {
      if (t.IsString() && t.GetStringLength() > 0) names.push_back(LowerAscii(Text(t)));
    }
  }
  return names;
}

std::optional<Destination> DecodeDestination(const Value& obj, IpSet& ip_set) {
  const Value* kind = Member(obj, "kind");
  const Value* value = Member(obj, "value");
  if (!kind || !value || !kind->IsString() || !value->IsString()) return std::nullopt;
  // An invalid port leaves the destination out, as an invalid address does:
  // it matches no flow rather than another port or every port.
  const std::optional<uint16_t> lo = PortMember(obj, "port_lo");
  const std::optional<uint16_t> hi = PortMember(obj, "port_hi");
  if (!lo || !hi) return std::nullopt;
  const std::string_view k = Text(*kind);
  const std::string v(Text(*value));
  Destination out;
  if (k == "host") {
    // The daemon writes each host's addresses once, in the top-level table;
    // a state written with them beside the destination is read the same.
    if (const Value* ipset = Member(obj, "ipset")) AddAddresses(v, *ipset, ip_set);
    out.kind = HostDestination{v};
  } else if (k == "cidr") {
    const auto cidr = CidrV4::Parse(v);
    if (!cidr) return std::nullopt;
    out.kind = *cidr;
  } else if (k == "ip") {
    out.kind = IpDestination{orvane::net::FlowAddressText(v)};
  } else {
    return std::nullopt;
  }
  out.port_range = PortRange{*lo, *hi};
  const Value* proto = Member(obj, "proto");
  out.proto = NetProto::kAny;
  if (proto && proto->IsString()) {
    const std::string_view p = Text(*proto);
    if (p == "tcp") out.proto = NetProto::kTcp;
    if (p == "udp") out.proto = NetProto::kUdp;
  }
  return out;
}

// A rule, or none. A rule that is not an allow and does not decode whole
// would lose a deny: `refused` says why, and the state is not taken.
std::optional<CompiledNetworkRule> DecodeRule(const Value& obj, IpSet& ip_set, std::string& refused) {
  const Value* action = Member(obj, "action");
  const bool allow = action && action->IsString() && Text(*action) == "allow";
  const Value* id = Member(obj, "id");
  const std::string name = id && id->IsString() ? "rule '" + std::string(Text(*id)) + "'" : "a rule";
  const auto fail = [&](const char* why) -> std::optional<CompiledNetworkRule> {
    if (!allow) refused = name + " " + why;
    return std::nullopt;
  };
  if (!id || !id->IsString()) return fail("has no text id");
  const Value* enabled = Member(obj, "enabled");
  if (!enabled || !enabled->IsBool()) return fail("has no boolean enabled");
  CompiledNetworkRule rule;
  if (allow) {
    rule.action = RuleAction::kAllow;
  } else if (action && action->IsString() && Text(*action) == "deny") {
    rule.action = RuleAction::kDeny;
  } else {
    return fail("has an action that is neither allow nor deny");
  }
  rule.id.assign(Text(*id));
  rule.enabled = enabled->GetBool();
  rule.no_event = BoolMember(obj, "no_event");
  // Read as false, a deny's loopback switch would leave loopback open.
  const Value* loopback = Member(obj, "match_loopback");
  if (!allow && loopback && !loopback->IsBool()) return fail("has a match_loopback that is not a boolean");
  rule.match_loopback = BoolMember(obj, "match_loopback");
  const Value* source = Member(obj, "source");
  rule.source = source && source->IsString() && Text(*source) == "org" ? RuleProvenance::kOrg : RuleProvenance::kLocal;
  const Value* destinations = Member(obj, "destinations");
  if (destinations && IsArrayOfObjects(*destinations)) {
    for (const auto& d : destinations->GetArray()) {
      std::optional<Destination> dest = DecodeDestination(d, ip_set);
      // An address that is none would match no flow: for a deny, a lost one.
      if (dest && !allow)
        if (const auto* ip = std::get_if<IpDestination>(&dest->kind);
            ip && orvane::net::DestinationFault(orvane::net::DestinationKind::kIp, ip->address)) {
          dest.reset();
        }
      if (dest) {
        rule.destinations.push_back(std::move(*dest));
      } else if (!allow) {
        return fail("has a destination that does not decode");
      }
    }
  } else if (destinations && !allow) {
    return fail("has destinations that are not a list of objects");
  }
  return rule;
}

// Why the document is not a rules state as the daemon writes one, or none.
const char* NotAWrittenState(const Value& doc) {
  if (Member(doc, "ok") || Member(doc, "error")) return "it is a reply, not a state";
  const Value* version = Member(doc, "version");
  if (!version) return "it has no version";
  if (!version->IsUint64()) return "its version is not a whole number";
  const Value* rules = Member(doc, "rules");
  if (!rules) return "it has no rules";
  if (!IsArrayOfObjects(*rules)) return "its rules are not a list of objects";
  // The address table, the tools' names and the watch roots came later: a
  // state an earlier daemon kept has none of them, and still names the
  // processes it watched, so it is read; each is checked when there.
  if (const Value* ipsets = Member(doc, "ipsets"); ipsets && !ipsets->IsObject()) {
    return "its address table (ipsets) is not an object";
  }
  if (const Value* tools = Member(doc, "tools")) {
    if (!tools->IsArray()) return "its tools are not a list";
    for (const auto& t : tools->GetArray()) {
      if (!t.IsString()) return "its tools are not a list of names";
    }
  }
  if (const Value* roots = Member(doc, "watchRoots"); roots && !roots->IsArray()) {
    return "its watchRoots are not a list";
  }
  const Value* watch = Member(doc, "watchAppList");
  if (!watch) return "it has no watchAppList";
  if (!watch->IsArray()) return "its watchAppList is not a list";
  if (const Value* def = Member(doc, "default_action"); def && !def->IsString()) {
    return "its default_action is not a text";
  }
  return nullptr;
}

}  // namespace

std::optional<CompiledState> DecodeCompiledState(std::string_view payload, std::string* error) {
  // No writer makes a larger one: refused whole, the state in force stays.
  if (payload.size() > orvane::protocol::kMaxNetworkStateBytes) {
    if (error) {
      *error = "the state is " + std::to_string(payload.size()) + " bytes or more; the limit is " +
               std::to_string(orvane::protocol::kMaxNetworkStateBytes);
    }
    return std::nullopt;
  }
  rapidjson::Document doc;
  if (!json::ParseJson(doc, payload) || !doc.IsObject()) return std::nullopt;
  CompiledState state;
  state.kind = StateKind::kRules;
  if (const Value* version = Member(doc, "version"); version && version->IsNumber()) {
    state.epoch = AsUint64(*version);
  }
  if (const Value* def = Member(doc, "default_action"); def && def->IsString()) {
    const std::string_view d = Text(*def);
    if (d == "allow") state.org_default = OrgDefaultAction::kAllow;
    if (d == "log") state.org_default = OrgDefaultAction::kLog;
    if (d == "deny") state.org_default = OrgDefaultAction::kDeny;
  }
  if (const Value* watch = Member(doc, "watchAppList"); watch && watch->IsArray()) {
    state.snapshot = DecodeWatchList(*watch, Member(doc, "watchRoots"));
  }
  if (const Value* table = Member(doc, "ipsets"); table && table->IsObject()) {
    for (const auto& m : table->GetObject()) AddAddresses(std::string(Text(m.name)), m.value, state.ip_set);
  }
  state.tool_names = DecodeToolNames(doc);
  if (const Value* withheld = Member(doc, "withheld")) {
    // Whatever its form, the key says the rules are not here: blocking is
    // the only safe reading of it, and no rule or default of the same
    // document may open what it closes.
    state.kind = StateKind::kWithheld;
    const Value* reason = withheld->IsObject() ? Member(*withheld, "reason") : nullptr;
    state.withheld_reason = reason && reason->IsString() ? std::string(Text(*reason)) : "unknown";
    // Absent: no rule the daemon withholds denies loopback. Anything it
    // cannot read blocks, as not knowing does.
    const Value* loopback = withheld->IsObject() ? Member(*withheld, "block_loopback") : nullptr;
    state.withheld_blocks_loopback =
        !withheld->IsObject() || (loopback && (!loopback->IsBool() || loopback->GetBool()));
    state.org_default.reset();
    return state;
  }
  // Past the stand-in, the daemon writes every one of these, every time; a
  // document missing one, or holding one of another type, is not a state it
  // wrote (an error reply, a cut or hand-made file). Read as it is, it would
  // be a rule set with nothing in it: refused whole, the state in force stays.
  if (const char* why = NotAWrittenState(doc)) {
    if (error) *error = why;
    return std::nullopt;
  }
  for (const auto& r : doc["rules"].GetArray()) {
    std::string refused;
    if (auto rule = DecodeRule(r, state.ip_set, refused)) {
      state.rules.push_back(std::move(*rule));
    } else if (!refused.empty()) {
      if (error) *error = std::move(refused);
      return std::nullopt;
    }
  }
  return state;
}

std::optional<CompiledState> DecodeRememberedAttribution(std::string_view text) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) return std::nullopt;
  const Value* tools = Member(doc, "tools");
  const Value* roots = Member(doc, "watchRoots");
  const Value* watch = Member(doc, "watchAppList");
  const Value* version = Member(doc, "version");
  // The filter wrote every part; one missing or of another type means the
  // file is not what it wrote.
  if (!tools || !tools->IsArray() || !roots || !roots->IsArray() || !watch || !watch->IsArray() || !version ||
      !version->IsUint64()) {
    return std::nullopt;
  }
  for (const auto& t : tools->GetArray()) {
    if (!t.IsString()) return std::nullopt;
  }
  CompiledState state;
  state.kind = StateKind::kNotDecoded;
  state.epoch = version->GetUint64();
  state.tool_names = DecodeToolNames(doc);
  state.snapshot = DecodeWatchList(*watch, roots);
  return state;
}

}  // namespace vantorell::netfilter
