/*
 * Moves rules between the daemon's policy and the library's lists. ToLists splits a policy into
 * lists for planning, and BuildCandidate puts planned lists back into a copy of the policy they
 * came from. The hooks from MakeHooks serve catalogue parsing: one compares versions, the other
 * passes a single rule through a temporary policy. That hook and ToLists both end in
 * RuleFromSerialized, so their ids, flags and content keys are derived alike and can be compared.
 */
#include "daemon/rule_library/mac/local_policy_adapter.h"

#include <rapidjson/document.h>

#include <variant>

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/shipped_originals.h"
#include "daemon/rule_library/rule_json.h"

namespace vantorell::rule_library_mac {

namespace {

using rule_library::ListKind;
using rule_library::Lists;
using rule_library::Rule;

constexpr ListKind kListsInOrder[] = {ListKind::kProcess, ListKind::kFile, ListKind::kNetwork};

// A value that is not an object still gets its text and content key, but keeps the defaults: an
// empty id and enabled true. A member of the wrong type is treated as absent.
void RuleFromSerialized(const rapidjson::Value& value, Rule& rule) {
  rule = Rule{};
  rule.json = rule_library::WriteCompact(value);
  rule.content_key = rule_library::ContentKey(rule.json);
  if (!value.IsObject()) return;
  auto id = value.FindMember("id");
  if (id != value.MemberEnd() && id->value.IsString()) rule.id.assign(id->value.GetString(), id->value.GetStringLength());
  auto enabled = value.FindMember("enabled");
  if (enabled != value.MemberEnd() && enabled->value.IsBool()) rule.enabled = enabled->value.GetBool();
}

// The allocator overload copies the characters into the document. A value that only referred to
// `key` would dangle once this function returns.
rapidjson::Value Key(ListKind kind, rapidjson::Document::AllocatorType& allocator) {
  std::string key = rule_library::ListKey(kind);
  return rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator);
}

}  // namespace

const char* CatalogUrl() { return "https://feed.brantova.com/api/personal/rule-library-macos"; }

// A policy text that does not parse to an object gives three empty lists, with no error reported.
// A list that is absent or not an array stays empty while the others are still read.
Lists ToLists(const applist::LocalPolicy& policy) {
  Lists lists;
  rapidjson::Document doc;
  if (!rule_library::ParseRuleJson(applist::LocalPolicyStore::Serialize(policy), doc) || !doc.IsObject()) return lists;
  for (ListKind kind : kListsInOrder) {
    auto member = doc.FindMember(rule_library::ListKey(kind).c_str());
    if (member == doc.MemberEnd() || !member->value.IsArray()) continue;
    for (const rapidjson::Value& element : member->value.GetArray()) {
      Rule rule;
      RuleFromSerialized(element, rule);
      lists.Get(kind).push_back(std::move(rule));
    }
  }
  return lists;
}

// `candidate` is assigned only at the end, so a failure leaves it as it was. Starting from a copy
// of `current` carries over whatever the policy holds besides the three lists.
bool BuildCandidate(const applist::LocalPolicy& current, const Lists& lists, applist::LocalPolicy& candidate,
                    std::string& error) {
  rapidjson::Document doc;
  doc.SetObject();
  auto& allocator = doc.GetAllocator();
  doc.AddMember("version", rapidjson::Value(current.version), allocator);
  for (ListKind kind : kListsInOrder) {
    rapidjson::Value array(rapidjson::kArrayType);
    const std::vector<Rule>& list = lists.Get(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      rapidjson::Document rule;
      // The index counts from zero: a bad third file rule reports "file_rules[2] is not a JSON
      // object".
      if (!rule_library::ParseRuleJson(list[i].json, rule) || !rule.IsObject()) {
        error = rule_library::ListKey(kind) + "[" + std::to_string(i) + "] is not a JSON object";
        return false;
      }
      // The flag in Rule wins over the text: json with "enabled":true and a Rule whose enabled is
      // false is written as false. An element without an id, such as a slot marker, keeps its text
      // unchanged.
      if (!list[i].id.empty()) rule_library::SetEnabledMember(rule, list[i].enabled, rule.GetAllocator());
      // A deep copy into the outer document's allocator is needed, because `rule` owns its memory
      // and is destroyed at the end of this pass.
      array.PushBack(rapidjson::Value(rule, allocator), allocator);
    }
    doc.AddMember(Key(kind, allocator), array, allocator);
  }
  applist::LocalPolicy lists_only;
  if (!applist::LocalPolicyStore::Deserialize(rule_library::WriteCompact(doc), lists_only, error)) return false;
  applist::LocalPolicy copy(current);
  copy.process_rules = std::move(lists_only.process_rules);
  copy.file_rules = std::move(lists_only.file_rules);
  copy.network_rules = std::move(lists_only.network_rules);
  // The store compiles the match forms again when it admits the candidate.
  candidate = applist::LocalPolicy(static_cast<applist::PolicyDocument&&>(std::move(copy)));
  return true;
}

// Lists are checked with files first, so that list is the one named when several are too long. 100
// rules pass; 101 give "file_rules: 101 rules exceed the limit of 100".
bool CheckCapacity(const Lists& lists, std::string& error) {
  for (ListKind kind : {ListKind::kFile, ListKind::kProcess, ListKind::kNetwork}) {
    size_t count = lists.Get(kind).size();
    if (count > kListCapacity) {
      error = rule_library::ListKey(kind) + ": " + std::to_string(count) + " rules exceed the limit of " +
              std::to_string(kListCapacity);
      return false;
    }
  }
  return true;
}

// `out` is written only after all three parts parse. "1.2" fails for want of a second dot, "1..3"
// for an empty part; "01.2.3" is accepted as 1, 2, 3.
bool ParseVersion3(const std::string& text, int32_t out[3]) {
  int32_t parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? text.find('.', start) : text.size();
    if (end == std::string::npos || end == start) return false;
    int64_t value = 0;
    for (size_t j = start; j < end; ++j) {
      char c = text[j];
      if (c < '0' || c > '9') return false;  // a third "." lands here too
      value = value * 10 + (c - '0');
      // Checking after each digit keeps `value` within 32 bits before the next multiplication, so
      // the 64-bit arithmetic cannot overflow however long the text is.
      if (value > INT32_MAX) return false;
    }
    parts[i] = static_cast<int32_t>(value);
    start = end + 1;
  }
  for (int i = 0; i < 3; ++i) out[i] = parts[i];
  return true;
}

rule_library::PlatformHooks MakeHooks(const std::string& own_version) {
  rule_library::PlatformHooks hooks;
  // Captured by value, since the hook may outlive the caller's string.
  hooks.min_version_ok = [own_version](const std::string& min_version) {
    int32_t wanted[3];
    int32_t own[3];
    if (!ParseVersion3(min_version, wanted) || !ParseVersion3(own_version, own)) return false;
    for (int i = 0; i < 3; ++i) {
      // The first differing part decides, as a number: own 1.10.0 satisfies 1.9.5 because 10 > 9.
      // Equal versions pass, and a malformed version on either side fails.
      if (own[i] != wanted[i]) return own[i] > wanted[i];
    }
    return true;
  };
  hooks.parse_rule = [](ListKind kind, const std::string& rule_json, Rule& out, std::string& error) {
    const std::string key = rule_library::ListKey(kind);
    rapidjson::Document rule;
    if (!rule_library::ParseRuleJson(rule_json, rule) || !rule.IsObject()) {
      error = key + ": rule is not a JSON object";
      return false;
    }
    rapidjson::Document doc;
    doc.SetObject();
    auto& allocator = doc.GetAllocator();
    doc.AddMember("version", 0, allocator);
    for (ListKind list : kListsInOrder) {
      rapidjson::Value array(rapidjson::kArrayType);
      // Only the list of the asked kind gets the rule; the other two are written as empty arrays.
      if (list == kind) array.PushBack(rapidjson::Value(rule, allocator), allocator);
      doc.AddMember(Key(list, allocator), array, allocator);
    }
    applist::LocalPolicy policy;
    if (!applist::LocalPolicyStore::Deserialize(rule_library::WriteCompact(doc), policy, error)) return false;
    for (applist::PolicyDocument::FileElement& element : policy.file_rules) {
      auto* file_rule = std::get_if<applist::FileRule>(&element);
      if (!file_rule) continue;
      // The path is replaced before validation, so both the check and the text written back see
      // the row's shipped path.
      if (const applist::ShippedOriginal* row = applist::shipped_originals_detail::FindRow(*file_rule)) {
        file_rule->path = row->shipped_path;
      }
    }
    applist::ValidationError invalid = applist::ValidateLocalPolicyForSave(policy);
    if (!invalid.ok) {
      error = invalid.code + ": " + invalid.message;
      return false;
    }
    rapidjson::Document written;
    if (!rule_library::ParseRuleJson(applist::LocalPolicyStore::Serialize(policy), written) || !written.IsObject()) {
      error = key + ": rule is not a single rule";
      return false;
    }
    auto member = written.FindMember(key.c_str());
    // Exactly one element must come back, which also makes the index 0 below valid.
    if (member == written.MemberEnd() || !member->value.IsArray() || member->value.Size() != 1) {
      error = key + ": rule is not a single rule";
      return false;
    }
    RuleFromSerialized(member->value[0], out);
    // An empty id marks a slot marker in the lists and matches nothing in FindCatalogRule, so a
    // catalogue rule without one could not be found again.
    if (out.id.empty()) {
      error = key + ": rule has no id";
      return false;
    }
    return true;
  };
  return hooks;
}

}  // namespace vantorell::rule_library_mac
