/*
 * Converts the policy between JSON text and the PolicyDocument structs, in both directions.
 * Reading parses the text into a RapidJSON tree, then walks it list by list, turning each element
 * into a freshly defaulted struct that is appended to the document. The first failure unwinds
 * through false returns with one message in `error`. Small helpers decide whether a missing member
 * is tolerated or refused, and they copy strings out, so results outlive the tree. Writing runs
 * the other way through one JsonWriter, with key names and enum spellings that must stay in step
 * with those the readers accept.
 */
#include "daemon/applist/policy_doc/local_policy_doc.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstring>
#include <limits>

#include "daemon/applist/policy_doc/network_rule_json.h"
#include "shared/json/capped_text.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::applist {
namespace {

using rapidjson::Value;

// Takes the length from RapidJSON instead of relying on a terminator, so a string with an embedded
// NUL keeps its full length and cannot compare equal to its prefix: "deny\0x" is not "deny". The
// view points into the JSON value, so it must be copied before the document goes away.
std::string_view StringOf(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

// A value quoted inside a message stops at its first NUL byte.
std::string_view UpToNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// `obj` must already be known to be an object, because FindMember requires one; callers test
// IsObject first. A member holding JSON null yields a non-null pointer, which is why optional
// members test IsNull as well.
const Value* Member(const Value& obj, const char* key) {
  auto it = obj.FindMember(key);  // the first occurrence of a repeated key counts
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// An optional member: absent or null keeps the default; any other type is
// refused, since its default could loosen the rule ("enabled":0 on an allow,
// "match_loopback":"true" on a deny, an "agent" of 5 read as every agent).
bool TakeString(const Value& obj, const char* key, std::string& out, const std::string& place, std::string& error) {
  const Value* v = Member(obj, key);
  if (!v || v->IsNull()) return true;
  if (!v->IsString()) {
    error = place + " '" + key + "' must be a string";
    return false;
  }
  // Copies by length, so bytes after an embedded NUL are stored too. An empty JSON string counts
  // as a value and replaces the default: "agent":"" gives "", not the default "*".
  out.assign(StringOf(*v));
  return true;
}
bool TakeBool(const Value& obj, const char* key, bool& out, const std::string& place, std::string& error) {
  const Value* v = Member(obj, key);
  if (!v || v->IsNull()) return true;
  if (!v->IsBool()) {
    error = place + " '" + key + "' must be true or false";
    return false;
  }
  out = v->GetBool();
  return true;
}

// Builds the prefix that locates an element in error messages. The index is zero-based and counts
// slot markers too, so the fourth element of file_rules is always "file_rules[3]".
std::string Place(const char* list, size_t index) {
  return std::string(list) + "[" + std::to_string(index) + "]";
}

// Only a literal true makes a marker. An element with "_personal_slot" set to false, 1 or "true"
// is read as an ordinary rule and has to carry the required members.
bool IsSlotMarker(const Value& element) {
  const Value* slot = Member(element, "_personal_slot");
  return slot && slot->IsBool() && slot->GetBool();
}

// The action has no fallback: absent, null and non-string values are all refused, although the
// rule structs default to kAllow. The match is exact and case-sensitive, so "Deny" is an unknown
// action.
bool ReadAction(const Value& obj, const std::string& place, RuleAction& action, std::string& error) {
  const Value* v = Member(obj, "action");
  if (!v || !v->IsString()) {
    error = place + " missing or invalid 'action'";
    return false;
  }
  std::string_view s = StringOf(*v);
  if (s == "allow") {
    action = RuleAction::kAllow;
  } else if (s == "deny") {
    action = RuleAction::kDeny;
  } else {
    error = place + " has unknown action '" + std::string(UpToNul(s)) + "' (must be 'allow' or 'deny')";
    return false;
  }
  return true;
}

// Checks presence and type only. An empty id gets through here, and duplicates are not looked for.
bool ReadId(const Value& obj, const std::string& place, std::string& id, std::string& error) {
  const Value* v = Member(obj, "id");
  if (!v || !v->IsString()) {
    error = place + " missing or invalid 'id'";
    return false;
  }
  id.assign(StringOf(*v));
  return true;
}

// Members are checked in a fixed order, so a rule with several mistakes reports the earliest in
// this sequence, not in the text. Only 'id' and 'action' are mandatory; a missing 'app' leaves an
// empty string and still succeeds.
bool ReadProcessRule(const Value& obj, const std::string& place, ProcessRule& rule, std::string& error) {
  if (!ReadId(obj, place, rule.id, error)) return false;
  if (!TakeString(obj, "agent", rule.agent, place, error) || !TakeString(obj, "app", rule.app, place, error)) {
    return false;
  }
  if (!ReadAction(obj, place, rule.action, error)) return false;
  if (!TakeBool(obj, "no_event", rule.no_event, place, error) || !TakeBool(obj, "enabled", rule.enabled, place, error) ||
      !TakeString(obj, "vendor_group", rule.vendor_group, place, error) ||
      !TakeString(obj, "vendor_group_label", rule.vendor_group_label, place, error) ||
      !TakeString(obj, "argv_pattern", rule.argv_pattern, place, error)) {
    return false;
  }
  // A "source" member in the JSON is never consulted, so text that says "vendor" still produces a
  // local rule.
  rule.source = RuleSource::kLocal;
  return true;
}

bool ReadFileRule(const Value& obj, const std::string& place, FileRule& rule, std::string& error) {
  if (!ReadId(obj, place, rule.id, error)) return false;
  if (!TakeString(obj, "path", rule.path, place, error)) return false;
  // Unlike the optional members, the operation must be spelled out: leaving it out is an error and
  // does not fall back to the struct's kAny.
  const Value* op = Member(obj, "operation");
  if (!op || !op->IsString()) {
    error = place + " missing or invalid 'operation'";
    return false;
  }
  std::string_view s = StringOf(*op);
  if (s == "read") {
    rule.operation = Operation::kRead;
  } else if (s == "modify") {
    rule.operation = Operation::kModify;
  } else if (s == "any") {
    rule.operation = Operation::kAny;
  } else {
    error = place + " has unknown operation '" + std::string(UpToNul(s)) + "'";
    return false;
  }
  if (!ReadAction(obj, place, rule.action, error)) return false;
  if (!TakeBool(obj, "no_event", rule.no_event, place, error) || !TakeBool(obj, "enabled", rule.enabled, place, error) ||
      !TakeString(obj, "vendor_group", rule.vendor_group, place, error) ||
      !TakeString(obj, "vendor_group_label", rule.vendor_group_label, place, error)) {
    return false;
  }
  rule.source = RuleSource::kLocal;
  return true;
}

bool ReadAgent(const Value& obj, AppListEntry& agent, const std::string& place, std::string& error) {
  const Value* name = Member(obj, "name");
  if (!name || !name->IsString()) {
    error = place + " missing or invalid 'name'";
    return false;
  }
  agent.name.assign(StringOf(*name));
  // Read into a temporary first, because the target is an optional and TakeString needs a plain
  // string to fill.
  std::string display_name;
  if (!TakeString(obj, "display_name", display_name, place, error)) return false;
  // The second lookup tells "not given" from "given as empty". Absent or null leaves the optional
  // unset, while "" sets it to an empty string, and the writer emits the key only when it is set.
  if (const Value* v = Member(obj, "display_name"); v && v->IsString()) agent.display_name = std::move(display_name);
  if (!TakeBool(obj, "enabled", agent.enabled, place, error)) return false;
  // Absent and null both mean no block was given; an empty object creates a block with two empty
  // strings.
  if (const Value* m = Member(obj, "macos"); m && !m->IsNull()) {
    if (!m->IsObject()) {
      error = place + " 'macos' must be an object";
      return false;
    }
    MacosBlock block;
    if (!TakeString(*m, "team_id", block.team_id, place + ".macos", error) ||
        !TakeString(*m, "signing_id", block.signing_id, place + ".macos", error)) {
      return false;
    }
    agent.macos = std::move(block);
  }
  // Every enabled local agent carries a macOS block, so it can match by name.
  if (agent.enabled && !agent.macos) agent.macos = MacosBlock{};
  // Both fields are fixed here whatever the JSON says; neither is read from the element.
  agent.source = RuleSource::kLocal;
  agent.block = false;
  return true;
}

// A port number: a non-empty run of decimal digits whose value is at most 65535.
bool ParsePortNumber(std::string_view s, int32_t& out) {
  if (s.empty()) return false;
  uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // The limit is tested after every digit, so `value` is at most 65535 before the multiplication
    // and the 32-bit sum cannot wrap however long the string is. For "65536" it goes 6553, then
    // 65536, and is refused. Leading zeros are harmless: "0080" gives 80.
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

// `dest` is expected to be freshly constructed, since the address logic below starts from kind
// kUnset and absent port or proto members keep their defaults. The address kinds exclude each
// other: naming more than one is not an error here but leaves the kind at kUnset, as does naming
// none.
bool ReadDestination(const Value& v, Destination& dest, std::string& error) {
  if (!v.IsObject()) {
    error = "destinations[] entry is not an object";
    return false;
  }
  const Value* host = Member(v, "host");
  const Value* cidr = Member(v, "cidr");
  const Value* ip = Member(v, "ip");
  if (host) {
    if (!host->IsString()) {
      error = "destination 'host' must be a string";
      return false;
    }
    dest.kind = Destination::kHost;
    dest.value.assign(StringOf(*host));
  }
  if (cidr) {
    if (!cidr->IsString()) {
      error = "destination 'cidr' must be a string";
      return false;
    }
    // A kind already set means 'host' was present as well, so neither wins and the kind goes back
    // to kUnset. `value` still holds the host text then, so look at `kind` before using it.
    if (dest.kind != Destination::kUnset) {
      dest.kind = Destination::kUnset;
    } else {
      dest.kind = Destination::kCidr;
      dest.value.assign(StringOf(*cidr));
    }
  }
  if (ip) {
    if (!ip->IsString()) {
      error = "destination 'ip' must be a string";
      return false;
    }
    // Testing the kind alone would not be enough. With all three members present, host and cidr
    // have already cancelled to kUnset, and the ip would then be taken as if it stood alone; the
    // two pointers remember that they were there.
    if (dest.kind != Destination::kUnset || host || cidr) {
      dest.kind = Destination::kUnset;
    } else {
      dest.kind = Destination::kIp;
      dest.value.assign(StringOf(*ip));
    }
  }
  if (const Value* port = Member(v, "port")) {
    if (port->IsInt()) {
      // A single port is stored as a range with equal ends, so 443 becomes 443 to 443, and 0 gives
      // the any-port pair.
      dest.port_lo = dest.port_hi = port->GetInt();
    } else if (port->IsString()) {
      std::string_view s = StringOf(*port);
      // Splits at the first dash, and both halves must be pure digits. "8000-8100" gives 8000 and
      // 8100; "-80" and "80-" fail on an empty half, and "1-2-3" fails because the second half is
      // "2-3".
      size_t dash = s.find('-');
      if (dash != std::string_view::npos) {
        if (!ParsePortNumber(s.substr(0, dash), dest.port_lo) ||
            !ParsePortNumber(s.substr(dash + 1), dest.port_hi)) {
          error = "destination 'port' range must be 'lo-hi' with both endpoints as decimal port numbers in [0, 65535]";
          return false;
        }
      } else {
        if (!ParsePortNumber(s, dest.port_lo)) {
          error = "destination 'port' string is not a valid port number (expected decimal digits in [0, 65535])";
          return false;
        }
        dest.port_hi = dest.port_lo;
      }
    } else {
      error = "destination 'port' must be int or 'lo-hi' string";
      return false;
    }
  }
  if (const Value* proto = Member(v, "proto")) {
    if (!proto->IsString()) {
      error = "destination 'proto' must be a string ('tcp', 'udp', or 'any')";
      return false;
    }
    std::string_view s = StringOf(*proto);
    if (s == "tcp") {
      dest.proto = Destination::kTcp;
    } else if (s == "udp") {
      dest.proto = Destination::kUdp;
    } else if (s == "any") {
      dest.proto = Destination::kAnyProto;
    } else {
      error = "destination has unknown proto '" + std::string(UpToNul(s)) + "' (must be tcp|udp|any)";
      return false;
    }
  }
  return true;
}

bool ParseRoot(std::string_view text, rapidjson::Document& doc) {
  // Parsing stops at the first NUL byte, so anything after it is ignored: `{"version":1}` followed
  // by a NUL and more bytes reads as the object alone.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return json::ParseJson<rapidjson::kParseFullPrecisionFlag>(doc, text) && doc.IsObject();
}

template <typename Element, typename Rule, typename Slot, typename Reader>
bool ReadRuleList(const Value& root, const char* key, std::vector<Element>& out, Reader read,
                  std::string& error) {
  // A missing list is the same as no rules and leaves `out` as it was. Null is not treated as
  // missing here, unlike for optional members: it is not an array and is refused.
  const Value* list = Member(root, key);
  if (!list) return true;
  if (!list->IsArray()) {
    error = std::string("top-level '") + key + "' must be an array";
    return false;
  }
  for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
    const Value& element = (*list)[i];
    std::string place = Place(key, i);
    if (!element.IsObject()) {
      error = place + " is not an object";
      return false;
    }
    if (IsSlotMarker(element)) {
      // The marker takes the element's place in the vector, so the rules around it keep their
      // order relative to it. Other members of the marker object are dropped without being
      // checked.
      out.emplace_back(Slot{});
      continue;
    }
    // A new rule for each element, so a member left out gets the struct's default and not the
    // previous element's value. Elements appended before a failure stay in `out`.
    Rule rule;
    if (!read(element, place, rule, error)) return false;
    out.emplace_back(std::move(rule));
  }
  return true;
}

// Shared by the whole-document writer and WriteNetworkRules, which keeps the two outputs identical
// for each rule. A change to the keys or their order changes both.
void WriteNetworkRule(json::JsonWriter& w, const NetworkRule& rule) {
  w.BeginObject();
  w.Key("id").String(rule.id);
  w.Key("action").String(RuleActionName(rule.action));
  w.Key("no_event").Bool(rule.no_event);
  w.Key("enabled").Bool(rule.enabled);
  w.Key("match_loopback").Bool(rule.match_loopback);
  w.Key("destinations").BeginArray();
  for (const Destination& d : rule.destinations) {
    w.BeginObject();
    // An unset kind writes no address key, and reading that object back gives an unset kind again.
    switch (d.kind) {
      case Destination::kHost: w.Key("host").String(d.value); break;
      case Destination::kCidr: w.Key("cidr").String(d.value); break;
      case Destination::kIp: w.Key("ip").String(d.value); break;
      default: break;
    }
    // Equal ends collapse to a JSON integer, so a port read as the string "443" or "443-443" is
    // written as 443. Unequal ends become a string such as "8000-8100", the form ReadDestination
    // splits again.
    if (d.port_lo == d.port_hi) {
      w.Key("port").Int(d.port_lo);
    } else {
      w.Key("port").String(std::to_string(d.port_lo) + "-" + std::to_string(d.port_hi));
    }
    w.Key("proto").String(d.proto == Destination::kTcp ? "tcp" : d.proto == Destination::kUdp ? "udp" : "any");
    w.EndObject();
  }
  w.EndArray();
  // Left out when empty; the reader's default is also empty, so nothing is lost on a round trip.
  if (!rule.vendor_group.empty()) w.Key("vendor_group").String(rule.vendor_group);
  if (!rule.vendor_group_label.empty()) w.Key("vendor_group_label").String(rule.vendor_group_label);
  w.Key("source").String(RuleSourceName(rule.source));
  w.EndObject();
}

// Must produce exactly what IsSlotMarker accepts, otherwise a stored slot would come back as a
// rule with no id and the whole read would fail.
void WriteSlot(json::JsonWriter& w) { w.BeginObject().Key("_personal_slot").Bool(true).EndObject(); }

}  // namespace

const char* RuleActionName(RuleAction action) { return action == RuleAction::kDeny ? "deny" : "allow"; }

// These spellings are the ones ReadFileRule compares against, so change both together.
const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kRead: return "read";
    case Operation::kModify: return "modify";
    default: return "any";
  }
}

const char* RuleSourceName(RuleSource source) {
  switch (source) {
    case RuleSource::kVendor: return "vendor";
    case RuleSource::kOrg: return "org";
    default: return "local";
  }
}

// Members are filled in as they are read, so after a failure `rule` may hold a mix of new and
// earlier values.
bool ParseNetworkRule(const Value& value, NetworkRule& rule, std::string& error) {
  if (!value.IsObject()) {
    error = "network_rule is not an object";
    return false;
  }
  rule.source = RuleSource::kLocal;
  const Value* id = Member(value, "id");
  if (!id || !id->IsString()) {
    error = "network_rule missing or invalid 'id'";
    return false;
  }
  rule.id.assign(StringOf(*id));
  const Value* action = Member(value, "action");
  if (!action || !action->IsString()) {
    error = "network_rule missing or invalid 'action'";
    return false;
  }
  std::string_view a = StringOf(*action);
  if (a == "deny") {
    rule.action = RuleAction::kDeny;
  } else if (a == "allow") {
    rule.action = RuleAction::kAllow;
  } else {
    error = "network_rule has unknown action '" + std::string(UpToNul(a)) +
            "' (must be 'allow' or 'deny'; embedded NULs rejected)";
    return false;
  }
  // The id is only quoted in the message in shortened, cleaned form; rule.id keeps the full text.
  // This can be built only once the id has been read, so errors about 'id' or 'action' do not say
  // which rule they concern.
  const std::string place =
      "network_rule '" + json::SanitizeUtf8(UpToNul(std::string_view(rule.id).substr(0, json::CutLength(rule.id, 64)))) +
      "'";
  if (!TakeBool(value, "enabled", rule.enabled, place, error) ||
      !TakeBool(value, "no_event", rule.no_event, place, error) ||
      !TakeBool(value, "match_loopback", rule.match_loopback, place, error) ||
      !TakeString(value, "vendor_group", rule.vendor_group, place, error) ||
      !TakeString(value, "vendor_group_label", rule.vendor_group_label, place, error)) {
    return false;
  }
  // Required, but an empty array is accepted and adds no destinations.
  const Value* dests = Member(value, "destinations");
  if (!dests) {
    error = "network_rule missing required 'destinations' field";
    return false;
  }
  if (!dests->IsArray()) {
    error = "network_rule 'destinations' must be an array";
    return false;
  }
  for (const Value& d : dests->GetArray()) {
    Destination dest;
    std::string why;
    if (!ReadDestination(d, dest, why)) {
      error = "network_rule destination: " + why;
      return false;
    }
    // Appends to whatever `rule` already holds, so a caller reusing a rule keeps its earlier
    // destinations in front of the new ones.
    rule.destinations.push_back(std::move(dest));
  }
  return true;
}

bool ParseNetworkRuleText(std::string_view json_value, NetworkRule& rule, std::string& error) {
  rapidjson::Document doc;
  // Text that fails to parse and valid JSON of another type, such as a number, end in the same
  // message. The parsed tree dies on return, which is fine because ParseNetworkRule copies every
  // string.
  if (!json::ParseJson<rapidjson::kParseFullPrecisionFlag>(doc, json_value)) {
    error = "network_rule is not an object";
    return false;
  }
  return ParseNetworkRule(doc, rule, error);
}

bool ParsePolicyDocument(std::string_view text, PolicyDocument& doc, std::string& error) {
  error.clear();
  rapidjson::Document root;
  if (!ParseRoot(text, root)) {
    error = "JSON parse error or root is not an object";
    return false;
  }
  const Value* version = Member(root, "version");
  // The version is mandatory and must be a JSON integer that fits 32 bits: 2.0, "2" and 3000000000
  // are all refused.
  if (!version || !version->IsInt()) {
    error = "top-level 'version' field missing or not an integer";
    return false;
  }
  doc.version = version->GetInt();
  if (!TakeString(root, "default_action", doc.default_action, "the policy", error)) return false;

  // The lists are read in this fixed order whatever their order in the text, so a bad process rule
  // is reported before a bad agent even if the agents come first.
  if (!ReadRuleList<PolicyDocument::ProcessElement, ProcessRule, PolicyDocument::ProcessSlot>(
          root, "process_rules", doc.process_rules, ReadProcessRule, error))
    return false;
  if (!ReadRuleList<PolicyDocument::FileElement, FileRule, PolicyDocument::FileSlot>(
          root, "file_rules", doc.file_rules, ReadFileRule, error))
    return false;
  // Adds the list position, which ParseNetworkRule does not know. A non-string host in the third
  // rule yields "network_rules[2]: network_rule destination: destination 'host' must be a string".
  auto read_network = [](const Value& v, const std::string& place, NetworkRule& rule, std::string& err) {
    std::string why;
    if (!ParseNetworkRule(v, rule, why)) {
      err = place + ": " + why;
      return false;
    }
    rule.source = RuleSource::kLocal;
    return true;
  };
  if (!ReadRuleList<PolicyDocument::NetworkElement, NetworkRule, PolicyDocument::NetworkSlot>(
          root, "network_rules", doc.network_rules, read_network, error))
    return false;

  // Agents do not go through ReadRuleList because this list has no slot markers: every element
  // must be a full agent object with a name.
  if (const Value* agents = Member(root, "agents")) {
    if (!agents->IsArray()) {
      error = "top-level 'agents' must be an array";
      return false;
    }
    for (rapidjson::SizeType i = 0; i < agents->Size(); ++i) {
      const Value& element = (*agents)[i];
      std::string place = Place("agents", i);
      if (!element.IsObject()) {
        error = place + " is not an object";
        return false;
      }
      AppListEntry agent;
      if (!ReadAgent(element, agent, place, error)) return false;
      doc.agents.push_back(std::move(agent));
    }
  }
  return true;
}

// An empty vector gives an empty array, not an empty string.
std::string WriteNetworkRules(const std::vector<NetworkRule>& rules) {
  json::JsonWriter w;
  w.BeginArray();
  for (const NetworkRule& rule : rules) WriteNetworkRule(w, rule);
  w.EndArray();
  return w.Take();
}

std::string WritePolicyDocument(const PolicyDocument& doc) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("version").Int(doc.version);
  w.Key("default_action").String(doc.default_action);

  w.Key("process_rules").BeginArray();
  for (const auto& element : doc.process_rules) {
    // get_if returns null when the variant holds the other alternative, which can only be the slot
    // marker. The file and network loops rely on the same test.
    const ProcessRule* r = std::get_if<ProcessRule>(&element);
    if (!r) {
      WriteSlot(w);
      continue;
    }
    w.BeginObject();
    w.Key("id").String(r->id);
    w.Key("agent").String(r->agent);
    w.Key("app").String(r->app);
    w.Key("action").String(RuleActionName(r->action));
    w.Key("no_event").Bool(r->no_event);
    w.Key("enabled").Bool(r->enabled);
    if (!r->vendor_group.empty()) w.Key("vendor_group").String(r->vendor_group);
    if (!r->vendor_group_label.empty()) w.Key("vendor_group_label").String(r->vendor_group_label);
    if (!r->argv_pattern.empty()) w.Key("argv_pattern").String(r->argv_pattern);
    // Written for readers of the text; parsing it back with ParsePolicyDocument makes every rule
    // local again, so vendor and org origins do not survive a round trip.
    w.Key("source").String(RuleSourceName(r->source));
    w.EndObject();
  }
  w.EndArray();

  w.Key("file_rules").BeginArray();
  for (const auto& element : doc.file_rules) {
    const FileRule* r = std::get_if<FileRule>(&element);
    if (!r) {
      WriteSlot(w);
      continue;
    }
    w.BeginObject();
    w.Key("id").String(r->id);
    w.Key("path").String(r->path);
    w.Key("operation").String(OperationName(r->operation));
    w.Key("action").String(RuleActionName(r->action));
    w.Key("no_event").Bool(r->no_event);
    w.Key("enabled").Bool(r->enabled);
    if (!r->vendor_group.empty()) w.Key("vendor_group").String(r->vendor_group);
    if (!r->vendor_group_label.empty()) w.Key("vendor_group_label").String(r->vendor_group_label);
    w.Key("source").String(RuleSourceName(r->source));
    w.EndObject();
  }
  w.EndArray();

  w.Key("network_rules").BeginArray();
  for (const auto& element : doc.network_rules) {
    if (const NetworkRule* r = std::get_if<NetworkRule>(&element)) {
      WriteNetworkRule(w, *r);
    } else {
      WriteSlot(w);
    }
  }
  w.EndArray();

  w.Key("agents").BeginArray();
  // `block`, `windows` and `linux_block` are not part of the text, and ReadAgent takes none of
  // them from JSON, so values set there in memory are not stored.
  for (const AppListEntry& a : doc.agents) {
    w.BeginObject();
    w.Key("name").String(a.name);
    if (a.display_name) w.Key("display_name").String(*a.display_name);
    w.Key("enabled").Bool(a.enabled);
    // Written even when both strings are empty, so the presence of the block itself survives. An
    // enabled agent read without one is therefore written with an empty block, and further round
    // trips no longer change it.
    if (a.macos) {
      w.Key("macos").BeginObject();
      w.Key("team_id").String(a.macos->team_id);
      w.Key("signing_id").String(a.macos->signing_id);
      w.EndObject();
    }
    w.Key("source").String(RuleSourceName(a.source));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace vantorell::applist
