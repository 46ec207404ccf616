/*
 * Names lists and modes as text, derives the key by which rules are compared, and matches rules in
 * the lists to published groups. Matching runs from PresentMembers through GroupRuleOf to
 * FindCatalogRule, so one test decides what belongs to a group. Nothing here keeps state between
 * calls.
 */
#include "daemon/rule_library/rule_library_model.h"

#include "daemon/rule_library/rule_json.h"

namespace vantorell::rule_library {

namespace {
// The order must follow the values of ListKind: ListKey indexes with the enum and ParseListKey
// casts the index back.
constexpr const char* kListKeys[] = {"process_rules", "file_rules", "network_rules"};
// Indexed by the values of Mode in the same way.
constexpr const char* kModeKeys[] = {"add_on", "add_off", "ignore"};
}  // namespace

std::string ListKey(ListKind kind) {
  int i = static_cast<int>(kind);
  return i >= 0 && i < 3 ? kListKeys[i] : "";
}

bool ParseListKey(std::string_view text, ListKind& kind) {
  for (int i = 0; i < 3; ++i) {
    if (text == kListKeys[i]) {
      kind = static_cast<ListKind>(i);
      return true;
    }
  }
  return false;
}

std::string ModeKey(Mode mode) {
  int i = static_cast<int>(mode);
  return i >= 0 && i < 3 ? kModeKeys[i] : "";
}

bool ParseModeKey(std::string_view text, Mode& mode) {
  for (int i = 0; i < 3; ++i) {
    if (text == kModeKeys[i]) {
      mode = static_cast<Mode>(i);
      return true;
    }
  }
  return false;
}

std::vector<Rule>& Lists::Get(ListKind kind) {
  switch (kind) {
    case ListKind::kProcess: return process_rules;
    case ListKind::kFile: return file_rules;
    // The network list also answers for a value outside the enum, so a reference is returned in
    // every case.
    default: return network_rules;
  }
}

// The cast adds no write: the other overload only picks a member, and the result is const again.
const std::vector<Rule>& Lists::Get(ListKind kind) const { return const_cast<Lists*>(this)->Get(kind); }

// The list key keeps equal ids in different lists apart: "r1" gives "file_rules/r1" or
// "process_rules/r1".
std::string ProcessedKey(ListKind kind, const std::string& rule_id) { return ListKey(kind) + "/" + rule_id; }

bool IsValidGroupKey(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool IsValidRequestId(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// For example, {"id":"a","enabled":true,"path":"p","kind":"k"} becomes
// {"id":"a","kind":"k","path":"p"}. Turning a rule on or off in place therefore leaves its key
// unchanged.
std::string ContentKey(const std::string& rule_json) {
  rapidjson::Document doc;
  if (!ParseRuleJson(rule_json, doc) || !doc.IsObject()) return rule_json;
  // RemoveMember moves the last member into the gap, which is the order the
  // key has always been built in; keep it so stored keys still compare.
  doc.RemoveMember("enabled");
  doc.RemoveMember("source");
  return WriteCompact(doc);
}

// The pointer refers into `catalog` and holds only while its groups are neither changed nor
// destroyed.
const CatalogGroup* FindGroup(const Catalog& catalog, std::string_view key) {
  for (const CatalogGroup& group : catalog.groups) {
    if (group.key == key) return &group;
  }
  return nullptr;
}

const Rule* FindCatalogRule(const CatalogGroup& group, std::string_view rule_id) {
  // Slot markers have empty ids and must not match a published rule.
  if (rule_id.empty()) return nullptr;
  for (const Rule& rule : group.rules) {
    if (rule.id == rule_id) return &rule;
  }
  return nullptr;
}

const Rule* GroupRuleOf(const CatalogGroup& group, const Rule& rule) {
  const Rule* published = FindCatalogRule(group, rule.id);
  if (!published) return nullptr;
  rapidjson::Document doc;
  if (!ParseRuleJson(rule.json, doc) || !doc.IsObject()) return nullptr;
  // Rule has no field for the tag, so it is read from the JSON text. The cheaper id lookup above
  // comes first and spares most parsing when ids differ.
  const auto tag = doc.FindMember("vendor_group");
  if (tag == doc.MemberEnd() || !tag->value.IsString()) return nullptr;
  return std::string_view(tag->value.GetString(), tag->value.GetStringLength()) == group.key ? published : nullptr;
}

std::vector<Rule> PresentMembers(const CatalogGroup& group, const Lists& lists) {
  std::vector<Rule> out;
  for (const Rule& rule : lists.Get(group.list)) {
    if (GroupRuleOf(group, rule)) out.push_back(rule);
  }
  return out;
}

}  // namespace vantorell::rule_library
