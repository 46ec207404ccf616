// The local policy document: its records and the one JSON form in which the
// daemon stores it, serves it and takes it back from the application.
//
// This library carries no daemon dependency, so the application's own copy
// of the format can be checked against it byte for byte. Reading is
// structural only (JSON types and enumerated values); the semantic checks
// (caps, ids, paths, names) are the daemon's validation, run after a read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorell::applist {

enum class RuleAction : int32_t { kAllow = 0, kDeny = 1 };
enum class Operation : int32_t { kRead = 0, kModify = 1, kAny = 2 };
// Where a rule or an agent came from; written as "vendor", "org", "local".
enum class RuleSource : int32_t { kVendor = 0, kOrg = 1, kLocal = 2 };

struct ProcessRule {
  std::string id;
  std::string agent = "*";
  std::string app;
  RuleAction action = RuleAction::kAllow;
  bool no_event = false;
  bool enabled = true;
  std::string vendor_group;
  std::string vendor_group_label;
  std::string argv_pattern;
  RuleSource source = RuleSource::kLocal;
  bool operator==(const ProcessRule&) const = default;
};

struct FileRule {
  std::string id;
  std::string path;
  Operation operation = Operation::kAny;
  RuleAction action = RuleAction::kAllow;
  bool no_event = false;
  bool enabled = true;
  std::string vendor_group;
  std::string vendor_group_label;
  RuleSource source = RuleSource::kLocal;
  bool operator==(const FileRule&) const = default;
};

struct Destination {
  enum Kind : int32_t { kUnset = 0, kHost = 1, kCidr = 2, kIp = 3 };
  enum Proto : int32_t { kTcp = 0, kUdp = 1, kAnyProto = 2 };
  int32_t kind = kUnset;
  std::string value;
  int32_t port_lo = 0;  // 0 and 0: any port
  int32_t port_hi = 0;
  int32_t proto = kAnyProto;
  bool operator==(const Destination&) const = default;
};

struct NetworkRule {
  std::string id;
  RuleAction action = RuleAction::kAllow;
  bool no_event = false;
  bool enabled = true;
  std::vector<Destination> destinations;
  bool match_loopback = false;
  std::string vendor_group;
  std::string vendor_group_label;
  RuleSource source = RuleSource::kLocal;
  bool operator==(const NetworkRule&) const = default;
};

struct MacosBlock {
  std::string team_id;
  std::string signing_id;
  bool operator==(const MacosBlock&) const = default;
};

// Carried for other platforms; nothing on this platform matches on it.
struct WindowsBlock {
  std::string authenticode_subject;
  std::string signer_thumbprint;
  std::string product_name;
  bool operator==(const WindowsBlock&) const = default;
};

struct LinuxBlock {
  bool operator==(const LinuxBlock&) const = default;
};

// One AI tool: a built-in one, or a row of the policy's `agents`.
struct AppListEntry {
  std::string name;
  bool enabled = true;
  bool block = false;
  std::optional<std::string> display_name;
  RuleSource source = RuleSource::kLocal;
  std::optional<MacosBlock> macos;
  std::optional<WindowsBlock> windows;
  std::optional<LinuxBlock> linux_block;
  bool operator==(const AppListEntry&) const = default;
};

// The document without the daemon's compiled match forms. Each rule list
// element is a rule or that list's slot marker, which keeps its position.
struct PolicyDocument {
  struct ProcessSlot {
    bool operator==(const ProcessSlot&) const = default;
  };
  struct FileSlot {
    bool operator==(const FileSlot&) const = default;
  };
  struct NetworkSlot {
    bool operator==(const NetworkSlot&) const = default;
  };
  using ProcessElement = std::variant<ProcessRule, ProcessSlot>;
  using FileElement = std::variant<FileRule, FileSlot>;
  using NetworkElement = std::variant<NetworkRule, NetworkSlot>;

  int32_t version = 0;
  std::string default_action = "log";
  std::vector<ProcessElement> process_rules;
  std::vector<FileElement> file_rules;
  std::vector<NetworkElement> network_rules;
  std::vector<AppListEntry> agents;

  bool operator==(const PolicyDocument&) const = default;
};

// Reads `text` into `doc` in place: members absent from the text keep the
// values `doc` had, so callers pass a new document. On false `error` names
// the first bad element and `doc` may be partly filled.
bool ParsePolicyDocument(std::string_view text, PolicyDocument& doc, std::string& error);

// The compact JSON text of `doc` (fixed key order, no trailing newline).
std::string WritePolicyDocument(const PolicyDocument& doc);

// The network rules as the array a policy document holds them in (compact,
// same form as WritePolicyDocument writes each rule).
std::string WriteNetworkRules(const std::vector<NetworkRule>& rules);

// Reads one network rule object (also used for the organisation's network
// policy). `rule` keeps every member the value does not set, except `source`,
// which becomes local. `json_value` is the rule's JSON text.
bool ParseNetworkRuleText(std::string_view json_value, NetworkRule& rule, std::string& error);

// Name helpers shared by the reader, the writer and their callers.
const char* RuleActionName(RuleAction action);   // "deny" / "allow"
const char* OperationName(Operation operation);  // "read" / "modify" / "any"
const char* RuleSourceName(RuleSource source);   // "vendor" / "org" / "local"

}  // namespace vantorell::applist
