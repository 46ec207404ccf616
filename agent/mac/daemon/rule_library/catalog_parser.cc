/*
 * Turns catalogue text into a Catalog in three passes over one parsed document. The first checks
 * the shape of every group and rule, the second reads each group's own fields and drops the groups
 * that the version hook declines, and the third stamps the remaining groups' rules and hands them
 * to the parse hook. Results gather in local candidates that point back into the document. The
 * caller's catalogue is written only after the last check has passed.
 */
#include "daemon/rule_library/catalog_parser.h"

#include <rapidjson/error/en.h>

#include <set>

#include "daemon/rule_library/rule_json.h"
#include "shared/json/json_parse.h"
#include "shared/protocol/policy_limits.h"

namespace vantorell::rule_library {

namespace {

// Accepts exactly three runs of one to nine ASCII digits, separated by dots. "1.20.3" has runs of
// 1, 2 and 1 digits and passes; "1.2." fails because the run after the last dot is empty, and
// "1.2" fails on the final count. Leading zeros are accepted.
bool IsWellFormedVersion(const std::string& text) {
  size_t parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string::npos ? text.size() : dot;
    size_t length = end - start;
    if (length < 1 || length > 9) return false;
    for (size_t i = start; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

// A member that, when present, must be a string; absent gives "".
bool OptionalString(const rapidjson::Value& object, const char* name, std::string& out) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return true;
  if (!it->value.IsString()) return false;
  // Copied by length, since an escaped NUL inside a JSON string would cut a plain C-string copy
  // short.
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

bool RequiredString(const rapidjson::Value& object, const char* name, std::string& out) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return false;
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

// A group accepted by the second pass, its rules not yet parsed. `rules` points into the parsed
// document, which must outlive the candidate and stay unmodified.
struct Candidate {
  CatalogGroup group;
  const rapidjson::Value* rules = nullptr;
};

}  // namespace

bool ParseCatalog(const std::string& text, const PlatformHooks& hooks, Catalog& catalog, std::string& error) {
  if (text.empty()) {
    error = "empty catalog";
    return false;
  }
  // Finds raw NUL bytes only; one written as a JSON escape passes here.
  if (text.find('\0') != std::string::npos) {
    error = "JSON contains a NUL byte";
    return false;
  }
  rapidjson::Document doc;
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kKept;
  options.max_depth = kCatalogMaxNesting;
  options.refuse_duplicate_keys = true;
  json::ParseOutcome parsed = json::ParseJson(doc, text, options);
  if (!parsed) {
    if (parsed.duplicate_key) {
      error = "duplicate key '" + parsed.key + "'";
    } else if (parsed.too_deep) {
      error = "catalog nesting too deep";
    } else {
      error = std::string("JSON parse error: ") + rapidjson::GetParseError_En(parsed.code);
    }
    return false;
  }
  if (!doc.IsObject()) {
    error = "catalog root is not an object";
    return false;
  }
  auto schema = doc.FindMember("schema");
  // The type is tested before the value is read: 1.0 parses as a double and "1" as a string, so
  // both are refused.
  if (schema == doc.MemberEnd() || !schema->value.IsInt64() || schema->value.GetInt64() != 1) {
    error = "unsupported catalog schema";
    return false;
  }
  auto groups = doc.FindMember("groups");
  if (groups == doc.MemberEnd() || !groups->value.IsArray()) {
    error = "groups is not an array";
    return false;
  }
  std::string published_at;
  if (!OptionalString(doc, "published_at", published_at)) {
    error = "published_at is not a string";
    return false;
  }
  // Shape first, so that a malformed group anywhere refuses the catalogue
  // before any group's content is judged.
  for (const rapidjson::Value& group : groups->value.GetArray()) {
    if (!group.IsObject()) {
      error = "group is not an object";
      return false;
    }
    auto rules = group.FindMember("rules");
    if (rules == group.MemberEnd() || !rules->value.IsArray()) {
      error = "group rules is not an array";
      return false;
    }
    for (const rapidjson::Value& rule : rules->value.GetArray()) {
      if (!rule.IsObject()) {
        error = "rule is not an object";
        return false;
      }
    }
  }
  std::vector<Candidate> candidates;
  std::set<std::string> seen_keys;
  for (const rapidjson::Value& object : groups->value.GetArray()) {
    Candidate candidate;
    CatalogGroup& group = candidate.group;
    std::string list;
    if (!RequiredString(object, "list", list) || !ParseListKey(list, group.list)) {
      error = "group has an invalid list";
      return false;
    }
    if (!RequiredString(object, "key", group.key) || !IsValidGroupKey(group.key)) {
      error = "group has an invalid key";
      return false;
    }
    // Recorded before the version hook is asked, so a key repeated by a group about to be dropped
    // still refuses the catalogue.
    if (!seen_keys.insert(group.key).second) {
      error = "duplicate group key '" + group.key + "'";
      return false;
    }
    const std::string named = "group '" + group.key + "'";
    if (!RequiredString(object, "label", group.label) || group.label.empty()) {
      error = named + " has no label";
      return false;
    }
    // Every rule of the group carries the label into the local policy: one
    // past the policy's bound is refused here, before any of it is stored.
    if (group.label.size() > orvane::protocol::kMaxPolicyLabelBytes) {
      error = named + " has a label of " + std::to_string(group.label.size()) + " bytes; the limit is " +
              std::to_string(orvane::protocol::kMaxPolicyLabelBytes);
      return false;
    }
    if (!RequiredString(object, "min_client_version", group.min_client_version)) {
      error = named + " has no min_client_version";
      return false;
    }
    if (!IsWellFormedVersion(group.min_client_version)) {
      error = named + " has a malformed min_client_version";
      return false;
    }
    if (!OptionalString(object, "description", group.description) ||
        !OptionalString(object, "updated_at", group.updated_at)) {
      error = named + " has a non-string description/updated_at";
      return false;
    }
    // A dropped group has passed the checks above, but of its rules only the shape was looked at:
    // actions, ids and the parse hook concern candidates alone.
    if (!hooks.min_version_ok(group.min_client_version)) continue;
    // The shape pass has shown that the member exists, so the iterator needs no test.
    candidate.rules = &object.FindMember("rules")->value;
    candidates.push_back(std::move(candidate));
  }
  // One set serves all groups: two groups of the same list cannot share a rule id, because a
  // processed key is built from list and id and does not name the group.
  std::set<std::string> seen_rules;
  for (Candidate& candidate : candidates) {
    CatalogGroup& group = candidate.group;
    const std::string named = "group '" + group.key + "'";
    for (const rapidjson::Value& object : candidate.rules->GetArray()) {
      auto action = object.FindMember("action");
      if (action == object.MemberEnd() || !action->value.IsString() ||
          std::string_view(action->value.GetString(), action->value.GetStringLength()) != "deny") {
        error = named + " contains a rule that is not deny";
        return false;
      }
      // AddMember below does not look for an existing name, so a rule bringing its own would end
      // up with the member twice.
      if (object.HasMember("vendor_group") || object.HasMember("vendor_group_label")) {
        error = named + " rule sets vendor_group";
        return false;
      }
      std::string id;
      if (!RequiredString(object, "id", id) || id.empty()) {
        error = named + " contains a rule without an id";
        return false;
      }
      if (!seen_rules.insert(ProcessedKey(group.list, id)).second) {
        error = "duplicate rule id '" + id + "'";
        return false;
      }
      // A copy with its own allocator leaves the document that the candidates point into
      // unchanged, and its memory is freed after each rule.
      rapidjson::Document copy;
      copy.CopyFrom(object, copy.GetAllocator());
      copy.AddMember("vendor_group", rapidjson::Value(group.key.data(), static_cast<rapidjson::SizeType>(group.key.size()), copy.GetAllocator()), copy.GetAllocator());
      copy.AddMember("vendor_group_label", rapidjson::Value(group.label.data(), static_cast<rapidjson::SizeType>(group.label.size()),
                                                      copy.GetAllocator()),
                     copy.GetAllocator());
      Rule rule;
      std::string hook_error;
      // The hook receives the rule with the group's key and label already added. One rejection
      // refuses the whole catalogue, groups already parsed included.
      if (!hooks.parse_rule(group.list, WriteCompact(copy), rule, hook_error)) {
        error = named + " rule '" + id + "' rejected: " + hook_error;
        return false;
      }
      group.rules.push_back(std::move(rule));
    }
  }
  // No check follows, so a refused text cannot leave the caller with half a catalogue.
  catalog.published_at = std::move(published_at);
  catalog.groups.clear();
  for (Candidate& candidate : candidates) catalog.groups.push_back(std::move(candidate.group));
  return true;
}

}  // namespace vantorell::rule_library
