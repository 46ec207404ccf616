#include "VantorellMenu/Models/PolicyRules.h"

#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

[[noreturn]] void UnknownValue(const JsonNode& n, const std::string& text) {
  throw DecodingError(DecodingError::Kind::dataCorrupted, n.path(),
                      "Cannot initialize from invalid String value " + text);
}

// Group texts: an empty text reads as absent.
std::optional<std::string> GroupText(const JsonNode& n, std::string_view key) {
  std::optional<std::string> v = n.opt<std::string>(key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

void WriteGroup(json::JsonWriter& w, const std::optional<std::string>& group, const std::optional<std::string>& label) {
  if (group) w.Key("vendor_group").String(*group);
  if (label) w.Key("vendor_group_label").String(*label);
}

}  // namespace

std::string_view RuleActionText(RuleAction a) {
  return a == RuleAction::deny ? "deny" : "allow";
}

std::string_view FileOperationText(FileOperation op) {
  switch (op) {
    case FileOperation::read: return "read";
    case FileOperation::modify: return "modify";
    case FileOperation::any: break;
  }
  return "any";
}

std::optional<RuleAction> ParseRuleAction(std::string_view text) {
  if (text == "allow") return RuleAction::allow;
  if (text == "deny") return RuleAction::deny;
  return std::nullopt;
}

std::optional<FileOperation> ParseFileOperation(std::string_view text) {
  if (text == "any") return FileOperation::any;
  if (text == "read") return FileOperation::read;
  if (text == "modify") return FileOperation::modify;
  return std::nullopt;
}

RuleAction JsonDecode<RuleAction>::decode(const JsonNode& n) {
  std::string text = n.asString();
  if (auto a = ParseRuleAction(text)) return *a;
  UnknownValue(n, text);
}

FileOperation JsonDecode<FileOperation>::decode(const JsonNode& n) {
  std::string text = n.asString();
  if (auto op = ParseFileOperation(text)) return *op;
  UnknownValue(n, text);
}

std::optional<std::string> RuleGroupKey(const std::optional<std::string>& vendorGroup,
                                        const std::optional<std::string>& vendorGroupLabel) {
  if (vendorGroup && !vendorGroup->empty() && vendorGroupLabel && !vendorGroupLabel->empty()) return vendorGroup;
  return std::nullopt;
}

bool IsUserGroupKey(const std::optional<std::string>& key) {
  return key && key->starts_with("user:");
}

ProcessRule ProcessRule::decode(const JsonNode& n) {
  n.requireObject();
  ProcessRule r;
  r.id = n.req<std::string>("id");
  r.agent = n.req<std::string>("agent");
  r.app = n.req<std::string>("app");
  r.action = n.req<RuleAction>("action");
  r.noEvent = n.opt<bool>("no_event").value_or(false);  // left out or null: false, as the daemon reads it
  // A switch of the wrong type is refused by name, as the daemon refuses it:
  // read as on, a rule switched off ("enabled":"false") would come back on.
  r.enabled = n.opt<bool>("enabled").value_or(true);
  r.vendorGroup = GroupText(n, "vendor_group");
  r.vendorGroupLabel = GroupText(n, "vendor_group_label");
  r.argvPattern = n.opt<std::string>("argv_pattern");
  return r;
}

void ProcessRule::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("id").String(id).Key("agent").String(agent).Key("app").String(app);
  w.Key("action").String(RuleActionText(action));
  w.Key("no_event").Bool(noEvent).Key("enabled").Bool(enabled);
  WriteGroup(w, vendorGroup, vendorGroupLabel);
  if (argvPattern) w.Key("argv_pattern").String(*argvPattern);
  w.EndObject();
}

FileRule FileRule::decode(const JsonNode& n) {
  n.requireObject();
  FileRule r;
  r.id = n.req<std::string>("id");
  r.path = n.req<std::string>("path");
  r.operation = n.req<FileOperation>("operation");
  r.action = n.req<RuleAction>("action");
  r.noEvent = n.opt<bool>("no_event").value_or(false);  // left out or null: false, as the daemon reads it
  // A switch of the wrong type is refused by name, as the daemon refuses it:
  // read as on, a rule switched off ("enabled":"false") would come back on.
  r.enabled = n.opt<bool>("enabled").value_or(true);
  r.vendorGroup = GroupText(n, "vendor_group");
  r.vendorGroupLabel = GroupText(n, "vendor_group_label");
  return r;
}

void FileRule::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("id").String(id).Key("path").String(path);
  w.Key("operation").String(FileOperationText(operation));
  w.Key("action").String(RuleActionText(action));
  w.Key("no_event").Bool(noEvent).Key("enabled").Bool(enabled);
  WriteGroup(w, vendorGroup, vendorGroupLabel);
  w.EndObject();
}

}  // namespace vantorell::menu
