// One user-added AI tool in the "agents" list of the local policy document.
#pragma once

#include <optional>
#include <string>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

struct LocalAgent {
  struct MacosIdentity {
    std::string teamId;
    std::string signingId;

    static MacosIdentity decode(const JsonNode& node);
    void encode(json::JsonWriter& w) const;
    friend bool operator==(const MacosIdentity&, const MacosIdentity&) = default;
  };

  std::string name;
  std::optional<std::string> displayName;
  bool enabled = true;
  std::optional<MacosIdentity> macos;

  // The lower-cased name: names differing only in letter case are one tool.
  std::string id() const;

  // "enabled" never fails (a missing or mistyped value reads as true);
  // "source" is never read.
  static LocalAgent decode(const JsonNode& node);
  // Writes "source" as "local" for every agent.
  void encode(json::JsonWriter& w) const;
  friend bool operator==(const LocalAgent&, const LocalAgent&) = default;
};

}  // namespace vantorell::menu
