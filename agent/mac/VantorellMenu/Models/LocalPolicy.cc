/*
 * Converts the policy document between JSON and typed lists, makes edited copies of it and
 * generates ids for user rules. Decoding records what the typed lists cannot show, namely missing
 * keys and skipped slot markers, and encoding uses the missing-key flags to avoid adding lists the
 * document never had.
 */
#include "VantorellMenu/Models/LocalPolicy.h"

#include <chrono>

#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

// True for an element the daemon keeps as a position marker: an object whose
// "_personal_slot" is true. A false marker is no marker: the element is then
// read as a rule (and fails unless it is one).
bool IsSlotMarker(const JsonNode& e) {
  if (!e.isObject()) return false;
  std::optional<JsonNode> slot = e.member("_personal_slot");
  // The type test comes first because GetBool asserts on anything but a boolean; a marker value of
  // 1 or "true" does not count.
  return slot && slot->value().IsBool() && slot->value().GetBool();
}

// Reads a list whose key must exist. The flag is only ever raised, never reset, so one variable
// can gather the answer over several lists.
template <class Rule>
std::vector<Rule> RuleList(const JsonNode& n, const char* key, bool& sawSlotMarker) {
  std::optional<JsonNode> m = n.member(key);
  if (!m) {
    throw DecodingError(DecodingError::Kind::keyNotFound, key,
                        std::string("missing required AppList key \"") + key + "\"");
  }
  std::vector<Rule> out;
  for (const JsonNode& e : m->elements()) {
    // Markers are set aside before decoding, since they are not read as rules.
    if (IsSlotMarker(e)) {
      sawSlotMarker = true;
      continue;
    }
    out.push_back(e.as<Rule>());
  }
  return out;
}

template <class Rule>
void WriteList(json::JsonWriter& w, const char* key, const std::vector<Rule>& list) {
  w.Key(key).BeginArray();
  for (const Rule& r : list) r.encode(w);
  w.EndArray();
}

}  // namespace

LocalPolicy LocalPolicy::withRules(std::optional<std::vector<ProcessRule>> process,
                                   std::optional<std::vector<FileRule>> file,
                                   std::optional<std::vector<NetworkRule>> network,
                                   std::optional<std::vector<LocalAgent>> newAgents) const {
  LocalPolicy p = *this;
  if (process) p.processRules = std::move(*process);
  if (file) p.fileRules = std::move(*file);
  if (network) p.networkRules = std::move(*network);
  if (newAgents) p.agents = std::move(*newAgents);
  p.hadSlotMarkers = false;
  return p;
}

std::string LocalPolicy::newUserRuleId() {
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // The fraction is cut off: 1700000000.1234 seconds gives 1700000000123, so an id might be
  // "u17000000001239F3A". Ids made within the same millisecond differ only in the four UUID
  // characters.
  const auto millis = static_cast<int64_t>(seconds * 1000.0);
  const std::string uuidText = uuid::Text(uuid::FromThreadGenerator(), uuid::LetterCase::upper);
  return "u" + std::to_string(millis) + uuidText.substr(0, 4);
}

LocalPolicy LocalPolicy::decode(const JsonNode& n) {
  n.requireObject();
  LocalPolicy p;
  p.version = n.req<int64_t>("version");
  bool slots = false;
  p.processRules = RuleList<ProcessRule>(n, "process_rules", slots);
  p.fileRules = RuleList<FileRule>(n, "file_rules", slots);
  if (n.has("network_rules")) {
    p.networkRules = RuleList<NetworkRule>(n, "network_rules", slots);
  } else {
    // Equality compares this flag too, so a document without the key differs from one with an
    // empty list.
    p.networkRulesAbsentOnDecode = true;
  }
  if (n.has("agents")) {
    p.agents = n.required("agents").as<std::vector<LocalAgent>>();
  } else {
    p.agentsAbsentOnDecode = true;
  }
  p.hadSlotMarkers = slots;
  return p;
}

void LocalPolicy::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("version").Int(version);
  WriteList(w, "process_rules", processRules);
  WriteList(w, "file_rules", fileRules);
  // An empty list that was present is written as []; one that was absent is written once it has an
  // entry.
  if (!(networkRulesAbsentOnDecode && networkRules.empty())) WriteList(w, "network_rules", networkRules);
  if (!(agentsAbsentOnDecode && agents.empty())) WriteList(w, "agents", agents);
  w.EndObject();
}

std::string LocalPolicy::toJson() const {
  json::JsonWriter w;
  encode(w);
  return w.Take();
}

}  // namespace vantorell::menu
