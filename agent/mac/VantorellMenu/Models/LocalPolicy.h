// The local policy document as the application carries it: typed process,
// file and network rules and the agents list, decoded from and encoded to the
// daemon's JSON object and compared whole. Narrower than the daemon's format:
// no "default_action", no per-rule "source", and the daemon's slot markers
// are skipped on reading (noted in hadSlotMarkers) and never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/LocalAgent.h"
#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

struct LocalPolicy {
  int64_t version = 0;
  std::vector<ProcessRule> processRules;
  std::vector<FileRule> fileRules;
  std::vector<NetworkRule> networkRules;
  std::vector<LocalAgent> agents;
  // Set by decoding only: the list's key was missing, so an empty list is
  // not written back.
  bool networkRulesAbsentOnDecode = false;
  bool agentsAbsentOnDecode = false;
  // At least one {"_personal_slot":true} element was skipped while reading.
  // Such a document must not be edited, saved or exported: writing it would
  // drop the markers on the daemon.
  bool hadSlotMarkers = false;

  // The edited document: absent lists keep the current ones; version and the
  // absent-on-decode flags are kept, hadSlotMarkers is cleared.
  LocalPolicy withRules(std::optional<std::vector<ProcessRule>> processRules = std::nullopt,
                        std::optional<std::vector<FileRule>> fileRules = std::nullopt,
                        std::optional<std::vector<NetworkRule>> networkRules = std::nullopt,
                        std::optional<std::vector<LocalAgent>> agents = std::nullopt) const;

  // "u", the milliseconds since 1970, and the first four upper-case hex
  // characters of a random UUID: 18 characters today.
  static std::string newUserRuleId();

  static LocalPolicy decode(const JsonNode& node);
  // "version", "process_rules", "file_rules", then "network_rules" and
  // "agents" unless they were absent when read and are still empty.
  void encode(json::JsonWriter& w) const;
  std::string toJson() const;

  friend bool operator==(const LocalPolicy&, const LocalPolicy&) = default;
};

}  // namespace vantorell::menu
