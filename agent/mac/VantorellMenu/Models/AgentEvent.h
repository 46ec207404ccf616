// One event as the daemon reports it: a row of a get_events page or one line
// of the live tail. Fields hold exactly what the daemon wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

struct AgentEvent {
  int64_t id = 0;
  std::string eventType;
  std::string timestamp;
  int64_t pid = 0;
  int64_t ppid = 0;
  int64_t uid = 0;
  std::string parentPath;
  std::string targetPath;
  std::string secondaryPath;
  std::string targetSHA256;
  std::string accessMode;
  int64_t ruleID = 0;
  std::string action;
  int64_t workingMode = 0;
  std::string source;
  std::string argvChain;
  std::string matchedRuleID;
  std::string ancestorChain;
  std::string sysextEventUUID;
  std::string attributionSource;
  std::string flowIdentifier;
  std::string remoteHost;

  // A record Orvane wrote of itself (the events it could not store), not
  // one of an AI tool's process.
  bool isOwnRecord() const;
  // targetPath, or "targetPath · remoteHost" for network events; Orvane's
  // own record as the sentence it stands for.
  std::string displayTarget() const;

  static AgentEvent decode(const JsonNode& node);
  // All 22 keys, empty texts included, so an export decodes to the same values.
  void encode(json::JsonWriter& w) const;
  std::string toJson() const;

  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

// get_events page counted against the whole store.
struct EventsResponse {
  std::vector<AgentEvent> events;
  int64_t total = 0;
  bool hasMore = false;
  static EventsResponse decode(const JsonNode& node);
};

// get_events page fetched with before_id.
struct OlderEventsResponse {
  std::vector<AgentEvent> events;
  bool hasMore = false;
  static OlderEventsResponse decode(const JsonNode& node);
};

}  // namespace vantorell::menu
