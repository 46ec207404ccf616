// The process and file rules of the local policy document, their two
// enumerations, and the grouping every rule kind shares (vendor packs and
// user rule groups). Plain values compared member-wise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

enum class RuleAction { allow, deny };
enum class FileOperation { any, read, modify };

std::string_view RuleActionText(RuleAction a);
std::string_view FileOperationText(FileOperation op);
// No value for any other text (letter case matters).
std::optional<RuleAction> ParseRuleAction(std::string_view text);
std::optional<FileOperation> ParseFileOperation(std::string_view text);

template <>
struct JsonDecode<RuleAction> {
  static RuleAction decode(const JsonNode& n);
};
template <>
struct JsonDecode<FileOperation> {
  static FileOperation decode(const JsonNode& n);
};

// A rule's group: its vendor group when both the group and its label are
// present and non-empty; otherwise the rule stands alone.
std::optional<std::string> RuleGroupKey(const std::optional<std::string>& vendorGroup,
                                        const std::optional<std::string>& vendorGroupLabel);
// Keys beginning "user:" name a user rule group; any other key a vendor pack.
bool IsUserGroupKey(const std::optional<std::string>& key);

struct ProcessRule {
  std::string id;
  std::string agent;
  std::string app;
  RuleAction action = RuleAction::allow;
  bool noEvent = false;
  bool enabled = true;
  std::optional<std::string> vendorGroup;
  std::optional<std::string> vendorGroupLabel;
  std::optional<std::string> argvPattern;  // an empty text is kept as read

  std::optional<std::string> groupKey() const { return RuleGroupKey(vendorGroup, vendorGroupLabel); }

  // "enabled" tolerates any type (reads as true); empty group texts read as
  // absent; "source" and unknown keys are dropped.
  static ProcessRule decode(const JsonNode& node);
  void encode(json::JsonWriter& w) const;
  friend bool operator==(const ProcessRule&, const ProcessRule&) = default;
};

struct FileRule {
  std::string id;
  std::string path;  // a pattern of the path grammar
  FileOperation operation = FileOperation::any;
  RuleAction action = RuleAction::allow;
  bool noEvent = false;
  bool enabled = true;
  std::optional<std::string> vendorGroup;
  std::optional<std::string> vendorGroupLabel;

  std::optional<std::string> groupKey() const { return RuleGroupKey(vendorGroup, vendorGroupLabel); }

  static FileRule decode(const JsonNode& node);
  void encode(json::JsonWriter& w) const;
  friend bool operator==(const FileRule&, const FileRule&) = default;
};

}  // namespace vantorell::menu
