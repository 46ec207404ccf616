#include "VantorellMenu/Models/LocalPolicy.h"

#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

std::vector<JSONValue> RuleList(const JsonNode& n, const char* key) {
  auto m = n.member(key);
  if (!m) {
    throw DecodingError(DecodingError::Kind::keyNotFound, key,
                        std::string("missing required AppList key \"") + key + "\"");
  }
  std::vector<JSONValue> out;
  for (const JsonNode& e : m->elements()) out.push_back(JSONValue::decode(e));
  return out;
}

void WriteList(json::JsonWriter& w, const char* key, const std::vector<JSONValue>& list) {
  w.Key(key).BeginArray();
  for (const JSONValue& v : list) v.encode(w);
  w.EndArray();
}

}  // namespace

LocalPolicy LocalPolicy::decode(const JsonNode& n) {
  n.requireObject();
  LocalPolicy p;
  p.version = n.req<int64_t>("version");
  p.processRules = RuleList(n, "process_rules");
  p.fileRules = RuleList(n, "file_rules");
  if (n.has("network_rules")) {
    p.networkRules = RuleList(n, "network_rules");
  } else {
    p.networkRulesAbsentOnDecode = true;
  }
  if (n.has("agents")) {
    p.agents = n.required("agents").as<std::vector<LocalAgent>>();
  } else {
    p.agentsAbsentOnDecode = true;
  }
  return p;
}

void LocalPolicy::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("version").Int(version);
  WriteList(w, "process_rules", processRules);
  WriteList(w, "file_rules", fileRules);
  if (!(networkRulesAbsentOnDecode && networkRules.empty())) WriteList(w, "network_rules", networkRules);
  if (!(agentsAbsentOnDecode && agents.empty())) {
    w.Key("agents").BeginArray();
    for (const LocalAgent& a : agents) a.encode(w);
    w.EndArray();
  }
  w.EndObject();
}

std::string LocalPolicy::toJson() const {
  json::JsonWriter w;
  encode(w);
  return w.Take();
}

}  // namespace vantorell::menu
