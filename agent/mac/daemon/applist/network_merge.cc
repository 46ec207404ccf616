/*
 * Turns the organisation's policy text into checked rules and joins them with the local ones.
 * Parsing stops at the first failure with a message that opens with the shared prefix; the slot
 * index and the rule cap are checked only after every rule has been read, since both depend on the
 * final count. The merge reads the slot to place the local rules among the organisation's and
 * applies the same cap to the total. The two checks at the end work on an already parsed policy
 * and return their complaint as text, empty when there is none.
 */
#include "daemon/applist/network_merge.h"

#include <rapidjson/document.h>

#include <set>

#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/policy_doc/network_rule_json.h"
#include "shared/json/json_parse.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {

namespace {
constexpr char kPrefix[] = "org network_acl";

// Points into `obj`, so the result lives no longer than the document. `obj` must be a JSON object,
// which the parser makes sure of before its first lookup.
const rapidjson::Value* Member(const rapidjson::Value& obj, const char* key) {
  return obj.HasMember(key) ? &obj[key] : nullptr;
}
}  // namespace

bool ParseOrgNetworkPolicy(std::string_view text, OrgNetworkPolicy& out, std::string& error,
                           std::string* over_bound, std::string* unreadable_destination) {
  // Only the start is clean: a failure further down leaves the action and the rules read so far in
  // `out`, so its content counts only when true is returned.
  out = OrgNetworkPolicy{};
  error.clear();
  if (over_bound) over_bound->clear();
  if (unreadable_destination) unreadable_destination->clear();
  // Exactly one JSON value, optionally surrounded by white space.
  rapidjson::Document strict;
  if (!json::ParseJson(strict, text, {.byte_order_mark = json::ByteOrderMark::kSkippedFirst})) {
    error = std::string(kPrefix) + ": JSON parse error";
    return false;
  }
  if (!strict.IsObject()) {
    error = std::string(kPrefix) + ": root is not an object";
    return false;
  }
  const rapidjson::Value* da = Member(strict, "default_action");
  if (da == nullptr || !da->IsString()) {
    error = std::string(kPrefix) + " missing or invalid 'default_action'";
    return false;
  }
  std::string action(da->GetString(), da->GetStringLength());
  if (action != "allow" && action != "log" && action != "deny") {
    error = std::string(kPrefix) + " has unknown default_action '" + action + "' (must be 'allow', 'log', or 'deny')";
    return false;
  }
  out.default_action = action;
  const rapidjson::Value* rules = Member(strict, "rules");
  if (rules == nullptr) {
    error = std::string(kPrefix) + " missing required 'rules' field";
    return false;
  }
  if (!rules->IsArray()) {
    error = std::string(kPrefix) + " 'rules' must be an array";
    return false;
  }
  std::set<std::string> seen;
  int32_t index = 0;
  for (const auto& element : rules->GetArray()) {
    const std::string where = std::string(kPrefix) + " rules[" + std::to_string(index) + "]: ";
    NetworkRule rule;
    std::string rule_error;
    if (!ParseNetworkRule(element, rule, rule_error)) {
      error = where + rule_error;
      return false;
    }
    ValidationError v = ValidateNetworkRule(rule, index);
    // With `over_bound`, size and destination faults are only noted, and the first of each kind is
    // kept. Without it, the bounds check in the other branch can refuse the whole policy. When the
    // caller gives no separate place for destinations, both kinds share `over_bound`, and
    // whichever comes first wins.
    if (v.ok && over_bound) {
      // Stored and enforced before: kept, flagged. A destination that does
      // not read is said as such, apart from a size.
      const ValidationError sizes = ValidateNetworkRuleSizes(rule, index);
      if (!sizes.ok && over_bound->empty()) *over_bound = where + sizes.message;
      const ValidationError destinations = ValidateNetworkDestinations(rule, index);
      std::string* said = unreadable_destination ? unreadable_destination : over_bound;
      if (!destinations.ok && said->empty()) *said = where + destinations.message;
    } else if (v.ok) {
      v = ValidateNetworkRuleBounds(rule, index);
    }
    if (!v.ok) {
      error = where + v.message;
      return false;
    }
    if (!seen.insert(rule.id).second) {
      error = std::string(kPrefix) + " has duplicate rule id: " + EchoedText(rule.id);
      return false;
    }
    rule.source = RuleSource::kOrg;
    out.rules.push_back(std::move(rule));
    ++index;
  }
  const rapidjson::Value* slot = Member(strict, "slot_index");
  if (slot != nullptr) {
    // An integer as written: RapidJSON reports 1.0 as a double, -1 as Int.
    if (!slot->IsUint()) {
      error = std::string(kPrefix) + " 'slot_index' must be a non-negative JSON integer";
      return false;
    }
    const uint32_t n = slot->GetUint();
    // A slot equal to the rule count is valid and means after the last rule: with 3 rules, 0 to 3
    // pass and 4 is refused.
    if (n > out.rules.size()) {
      error = std::string(kPrefix) + " 'slot_index' " + std::to_string(n) + " out of range (policy has " +
              std::to_string(out.rules.size()) + " rules)";
      return false;
    }
    out.slot_index = n;
    out.has_slot_index = true;
  }
  if (out.rules.size() > kNetworkRuleCap) {
    error = std::string(kPrefix) + " has " + std::to_string(out.rules.size()) + " rules; cap " +
            std::to_string(kNetworkRuleCap);
    return false;
  }
  return true;
}

// Order decides the outcome, as the first match wins. With organisation rules A, B, C, slot 1 and
// local rule X, the result is A, X, B, C: X yields to A but comes before B and C.
MergedNetworkRules MergeNetworkRules(const OrgNetworkPolicy* org, const PolicyDocument& local) {
  MergedNetworkRules merged;
  size_t split = 0;
  if (org) {
    merged.default_action = org->default_action;
    merged.org_count = static_cast<uint32_t>(org->rules.size());
    split = org->has_slot_index ? org->slot_index : org->rules.size();
    // A policy filled in by other means than the parser may hold a larger slot; unclamped, the
    // iterators below would run past the end.
    if (split > org->rules.size()) split = org->rules.size();
    merged.rules.insert(merged.rules.end(), org->rules.begin(), org->rules.begin() + static_cast<ptrdiff_t>(split));
  }
  for (const auto& element : local.network_rules) {
    // Elements that hold something other than a NetworkRule are passed over and so do not count
    // towards the cap.
    if (const auto* rule = std::get_if<NetworkRule>(&element)) merged.rules.push_back(*rule);
  }
  if (org) {
    merged.rules.insert(merged.rules.end(), org->rules.begin() + static_cast<ptrdiff_t>(split), org->rules.end());
  }
  if (merged.rules.size() <= kNetworkRuleCap) {
    merged.ok = true;
  } else {
    merged.error = "merged network rules has " + std::to_string(merged.rules.size()) + " rules; cap " +
                   std::to_string(kNetworkRuleCap);
  }
  return merged;
}

std::string CheckOrgNetworkRulesSize(const OrgNetworkPolicy& org) {
  // Measures the rules as written out again, not the text received, so the white space of the
  // original does not count.
  const size_t size = WriteNetworkRules(org.rules).size();
  if (size <= orvane::protocol::kMaxOrgNetworkRulesBytes) return std::string();
  return std::string(kPrefix) + " rules take " + std::to_string(size) + " bytes; the limit is " +
         std::to_string(orvane::protocol::kMaxOrgNetworkRulesBytes);
}

std::string CheckOrgHostNames(const OrgNetworkPolicy& org) {
  // Borrowed pointers into `org.rules`, good only while `org` is unchanged.
  std::vector<const NetworkRule*> rules;
  rules.reserve(org.rules.size());
  for (const NetworkRule& rule : org.rules) rules.push_back(&rule);
  const std::string error = CheckHostNameCount(rules);
  return error.empty() ? error : std::string(kPrefix) + " " + error;
}

}  // namespace vantorell::applist
