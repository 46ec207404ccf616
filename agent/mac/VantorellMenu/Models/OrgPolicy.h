// The daemon's reply to "get_org_policy": what the management server pushed.
// Strict and nested: a failure at any depth fails the whole record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

// Equality is memberwise at each level and lists compare in order, so the same rules in another
// order make two policies unequal.
struct OrgPolicy {
  struct AgentSettings {
    int64_t workingMode = 0;
    bool breakGlassEnabled = false;
    int64_t heartbeatInterval = 0;
    int64_t eventBatchSize = 0;
    std::string logLevel;
    // For this field and the next, an unset value is unequal to an empty string or to false, so
    // "not given" stays distinct from "given as off".
    std::optional<std::string> localPolicyMode;
    std::optional<bool> localPolicyAuditUpload;

    static AgentSettings decode(const JsonNode& node);
    friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
  };

  struct FileACLRule {
    struct ProcessPattern {
      std::string path;
      static ProcessPattern decode(const JsonNode& node);
      friend bool operator==(const ProcessPattern&, const ProcessPattern&) = default;
    };
    struct PathEntry {
      std::string path;
      std::string access;
      // Path "/tmp" with access "read" gives "/tmp|read". Entries for one path with different
      // access get different ids, but two identical entries share one.
      std::string id() const { return path + "|" + access; }
      static PathEntry decode(const JsonNode& node);
      friend bool operator==(const PathEntry&, const PathEntry&) = default;
    };

    int64_t id = 0;
    bool enabled = false;
    ProcessPattern process;
    std::vector<PathEntry> allowedPaths;
    // No list and an empty list are different values here and compare unequal.
    std::optional<std::vector<PathEntry>> deniedPaths;

    static FileACLRule decode(const JsonNode& node);
    friend bool operator==(const FileACLRule&, const FileACLRule&) = default;
  };

  struct FileACL {
    std::string defaultAction;
    std::vector<FileACLRule> rules;
    static FileACL decode(const JsonNode& node);
    friend bool operator==(const FileACL&, const FileACL&) = default;
  };

  struct ProcessACL {
    // Holds just the id and the switch, so a change to anything else about a process rule goes
    // unseen by equality.
    struct ProcessRule {
      int64_t id = 0;
      bool enabled = false;
      static ProcessRule decode(const JsonNode& node);
      friend bool operator==(const ProcessRule&, const ProcessRule&) = default;
    };
    std::vector<ProcessRule> rules;
    static ProcessACL decode(const JsonNode& node);
    friend bool operator==(const ProcessACL&, const ProcessACL&) = default;
  };

  // Test a section before reading it: a default-constructed policy has none of the three.
  std::optional<AgentSettings> agentSettings;
  std::optional<FileACL> fileACL;
  std::optional<ProcessACL> processACL;

  static OrgPolicy decode(const JsonNode& node);
  // Takes the raw text of the reply, where decode takes a node that is already parsed.
  static OrgPolicy decodeReply(std::string_view bytes) { return DecodeReply<OrgPolicy>(bytes); }
  friend bool operator==(const OrgPolicy&, const OrgPolicy&) = default;
};

}  // namespace vantorell::menu
