#include "daemon/applist/network_state_compiler.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>
#include <tuple>

#include "daemon/applist/local_policy_validation.h"

namespace vantorell::applist {

namespace {

constexpr const char* kEveryIpv4 = "0.0.0.0/0";

const char* KindName(int32_t kind) {
  switch (kind) {
    case Destination::kHost:
      return "host";
    case Destination::kCidr:
      return "cidr";
    case Destination::kIp:
      return "ip";
    default:
      return "unset";
  }
}

const char* ProtoName(int32_t proto) {
  switch (proto) {
    case Destination::kTcp:
      return "tcp";
    case Destination::kUdp:
      return "udp";
    default:
      return "any";
  }
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(Writer& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// (kind name, value, port_lo, port_hi, protocol name); texts compare as
// unsigned bytes, which std::string_view's compare does.
auto MakeKey(const Destination& d) {
  return std::make_tuple(std::string_view(KindName(d.kind)), std::string_view(d.value), d.port_lo, d.port_hi,
                         std::string_view(ProtoName(d.proto)));
}

void EmitRule(Writer& w, const NetworkRule& rule) {
  w.StartObject();
  w.Key("id");
  WriteString(w, rule.id);
  w.Key("action");
  w.String(rule.action == RuleAction::kDeny ? "deny" : "allow");
  w.Key("no_event");
  w.Bool(rule.no_event);
  w.Key("match_loopback");
  w.Bool(rule.match_loopback);
  w.Key("enabled");
  w.Bool(rule.enabled);
  w.Key("rule_id_hash");
  WriteString(w, RuleIdHashHex(rule.id));
  w.Key("source");
  w.String(rule.source == RuleSource::kOrg ? "org" : "local");
  w.Key("destinations");
  w.StartArray();
  std::vector<size_t> order(rule.destinations.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return MakeKey(rule.destinations[a]) < MakeKey(rule.destinations[b]);
  });
  for (size_t pos : order) {
    const Destination& d = rule.destinations[pos];
    // A deny destination that does not read (kept from a version that let it
    // be saved; the policy's status says so) would match nothing. The
    // publisher withholds every rule while such a deny is in force; here it
    // stands, should it get through, as every IPv4 address on its ports. An
    // allow that does not read matches nothing, which fails closed.
    const bool unread = rule.action == RuleAction::kDeny && DestinationFault(d).has_value();
    w.StartObject();
    w.Key("kind");
    w.String(unread ? "cidr" : KindName(d.kind));
    w.Key("value");
    WriteString(w, unread ? std::string_view(kEveryIpv4) : std::string_view(d.value));
    w.Key("port_lo");
    w.Int(d.port_lo);
    w.Key("port_hi");
    w.Int(d.port_hi);
    w.Key("proto");
    w.String(ProtoName(d.proto));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// Each host name of the rules once, with the addresses the resolver holds
// for it (sorted; none when it has not resolved yet). The filter matches a
// host destination by its name's set, so one set per name is all it needs,
// however many destinations name the host.
void EmitHostTable(Writer& w, const std::vector<NetworkRule>& rules,
                   const std::map<std::string, std::vector<Ip>>& ipsets) {
  std::set<std::string_view> hosts;
  for (const auto& rule : rules) {
    for (const auto& d : rule.destinations) {
      if (d.kind == Destination::kHost) hosts.insert(d.value);
    }
  }
  w.StartObject();
  std::vector<std::string_view> texts;
  for (std::string_view host : hosts) {
    w.Key(host.data(), static_cast<rapidjson::SizeType>(host.size()));
    w.StartArray();
    texts.clear();
    if (auto it = ipsets.find(std::string(host)); it != ipsets.end()) {
      for (const auto& ip : it->second) texts.emplace_back(ip.address);
    }
    std::sort(texts.begin(), texts.end());
    for (auto t : texts) WriteString(w, t);
    w.EndArray();
  }
  w.EndObject();
}

void EmitTools(Writer& w, const std::vector<std::string>& tools) {
  w.Key("tools");
  w.StartArray();
  for (const std::string& tool : tools) WriteString(w, tool);
  w.EndArray();
}

// The tools' names once, in order of first use; each process refers to its
// tool by position: [pid, task_cookie, root].
void EmitWatchList(Writer& w, const WatchAppListSnapshot& watch) {
  std::vector<const WatchAppEntry*> entries;
  entries.reserve(watch.size());
  for (const auto& [key, e] : watch) {
    (void)key;
    entries.push_back(&e);
  }
  std::sort(entries.begin(), entries.end(), [](const WatchAppEntry* a, const WatchAppEntry* b) {
    return a->pid != b->pid ? a->pid < b->pid : a->task_cookie < b->task_cookie;
  });
  std::map<std::string_view, unsigned> root_index;
  std::vector<std::string_view> roots;
  std::vector<unsigned> entry_root(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [it, added] = root_index.try_emplace(entries[i]->ancestor_root, static_cast<unsigned>(roots.size()));
    if (added) roots.push_back(entries[i]->ancestor_root);
    entry_root[i] = it->second;
  }
  w.Key("watchRoots");
  w.StartArray();
  for (std::string_view root : roots) WriteString(w, root);
  w.EndArray();
  w.Key("watchAppList");
  w.StartArray();
  for (size_t i = 0; i < entries.size(); ++i) {
    w.StartArray();
    w.Uint(entries[i]->pid);
    w.Uint(entries[i]->task_cookie);
    w.Uint(entry_root[i]);
    w.EndArray();
  }
  w.EndArray();
}

}  // namespace

std::string RuleIdHashHex(std::string_view id) {
  uint32_t h = 2166136261u;
  for (unsigned char c : id) {
    h ^= c;
    h *= 16777619u;
  }
  char buf[9];
  std::snprintf(buf, sizeof(buf), "%08x", h);
  return buf;
}

std::string NetworkStateCompiler::Compile(const MergedNetworkRules& merged,
                                          const std::map<std::string, std::vector<Ip>>& ipsets,
                                          const std::vector<std::string>& tools, const WatchAppListSnapshot& watch,
                                          uint64_t version) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  w.Key("version");
  w.Uint64(version);
  if (!merged.default_action.empty()) {
    w.Key("default_action");
    WriteString(w, merged.default_action);
  }
  w.Key("rules");
  w.StartArray();
  for (const auto& rule : merged.rules) EmitRule(w, rule);
  w.EndArray();
  w.Key("ipsets");
  EmitHostTable(w, merged.rules, ipsets);
  EmitTools(w, tools);
  EmitWatchList(w, watch);
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

std::string NetworkStateCompiler::CompileWithheld(const WithheldRules& why, const std::vector<std::string>& tools,
                                                  const WatchAppListSnapshot* watch, uint64_t version) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  w.Key("version");
  w.Uint64(version);
  w.Key("default_action");
  w.String("deny");
  w.Key("withheld");
  w.StartObject();
  w.Key("reason");
  WriteString(w, why.reason);
  if (why.limit != 0) {
    w.Key("bytes");
    w.Uint64(why.bytes);
    w.Key("limit");
    w.Uint64(why.limit);
  }
  if (why.block_loopback) {
    w.Key("block_loopback");
    w.Bool(true);
  }
  w.EndObject();
  w.Key("rules");
  w.StartArray();
  w.EndArray();
  EmitTools(w, tools);
  static const WatchAppListSnapshot kNone;
  EmitWatchList(w, watch ? *watch : kNone);
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace vantorell::applist
