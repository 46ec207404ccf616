// The local policy document as the client carries it: decoded from and
// encoded to the daemon's JSON object and compared whole. The rule lists are
// held as JSON values here; the policy editor's model gives them their rule
// types (process, file and network rules) on top of this record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Models/LocalAgent.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

struct LocalPolicy {
  int64_t version = 0;
  std::vector<JSONValue> processRules;
  std::vector<JSONValue> fileRules;
  std::vector<JSONValue> networkRules;
  std::vector<LocalAgent> agents;
  bool networkRulesAbsentOnDecode = false;
  bool agentsAbsentOnDecode = false;

  static LocalPolicy decode(const JsonNode& node);
  // "version", "process_rules", "file_rules", then "network_rules" and
  // "agents" unless they were absent when read and are still empty.
  void encode(json::JsonWriter& w) const;
  std::string toJson() const;

  friend bool operator==(const LocalPolicy&, const LocalPolicy&) = default;
};

}  // namespace vantorell::menu
