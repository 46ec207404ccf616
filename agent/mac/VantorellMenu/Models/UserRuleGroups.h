// User rule groups: named runs of rules inside one rule list. A group has no
// record of its own; each member carries the group's key ("user:" and 16
// lower-case hex digits) in vendorGroup and its name in vendorGroupLabel, so
// groups travel in the policy document like any other rule field.
//
// Every function here is pure over one rule list: it returns a new list, a
// value, or none when the operation no longer fits the list; the caller
// decides what a none means. Lists they produce keep each group's members
// next to each other: new members go right after the last member, a rule
// leaving a group goes right after the remaining members, a new group goes
// to the end of the list (or stays where its first member stands).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {

struct UserGroupRef {
  std::string key;
  std::string label;
  friend bool operator==(const UserGroupRef&, const UserGroupRef&) = default;
};

struct UserGroupSummary {
  std::string key;
  std::string label;
  int memberCount = 0;
  int enabledCount = 0;
  std::optional<RuleActionChoice> action;  // none when members differ (or none exist)
  friend bool operator==(const UserGroupSummary&, const UserGroupSummary&) = default;
};

// What a group's delete confirmation asked about: the group as its sentence
// names it, and the rules it was to delete. Answered after those changed, it
// deletes nothing.
struct UserGroupDeleteAsk {
  UserGroupSummary summary;
  std::vector<std::string> memberIds;
};

// The group decision of an add or edit dialog.
struct GroupChoice {
  enum class Case { existing, newGroup, unchanged, none };
  Case kind = Case::unchanged;
  std::string value;  // the key (existing) or the typed name (newGroup)

  static GroupChoice existing(std::string key) { return {Case::existing, std::move(key)}; }
  static GroupChoice newGroup(std::string name) { return {Case::newGroup, std::move(name)}; }
  static GroupChoice unchanged() { return {Case::unchanged, {}}; }
  static GroupChoice none() { return {Case::none, {}}; }
  friend bool operator==(const GroupChoice&, const GroupChoice&) = default;
};

// An edit of one whole user group.
struct UserGroupEdit {
  enum class Case { rename, ungroup, remove, setEnabled };
  Case kind = Case::ungroup;
  std::string key;
  std::string name;      // rename
  bool enabled = false;  // setEnabled

  static UserGroupEdit rename(std::string key, std::string name) {
    return {Case::rename, std::move(key), std::move(name), false};
  }
  static UserGroupEdit ungroup(std::string key) { return {Case::ungroup, std::move(key), {}, false}; }
  static UserGroupEdit remove(std::string key) { return {Case::remove, std::move(key), {}, false}; }
  static UserGroupEdit setEnabled(std::string key, bool enabled) {
    return {Case::setEnabled, std::move(key), {}, enabled};
  }
};

namespace UserRuleGroups {

inline constexpr size_t kMaxNameCharacters = 64;
inline constexpr int kMaxMintDraws = 8;
inline constexpr std::string_view kUserKeyPrefix = "user:";

using Draw = std::function<std::string()>;

// 16 lower-case hex digits from 8 system-random bytes.
std::string randomHex16();
// A "user:" key that no rule of the three lists carries in vendorGroup
// (user and vendor keys alike, labelled or not); none after 8 taken draws.
std::optional<std::string> mintKey(const LocalPolicy& policy, const Draw& draw = randomHex16);

// Without white space and line breaks (the Unicode sets) at either end.
std::string trimmed(std::string_view text);
// Trimmed, then fully lower-cased: the form in which names are compared.
std::string fold(std::string_view text);

// None when acceptable; otherwise the message for the name field.
std::optional<std::string> nameError(std::string_view name, const std::vector<UserGroupRef>& among,
                                     const std::optional<std::string>& exceptKey = std::nullopt);
// The pack's label with " (custom)" or " (custom N)", cut so that the whole
// stays within 64 characters, and free on the tab.
std::string customName(std::string_view packLabel, const std::vector<UserGroupRef>& among);
std::string deleteConfirmTitle(const UserGroupSummary& summary);

inline bool isUserGroupKey(const std::optional<std::string>& key) { return IsUserGroupKey(key); }

template <class Rule>
bool isVendorMember(const Rule& r) {
  std::optional<std::string> k = r.groupKey();
  return k && !IsUserGroupKey(k);
}

template <class Rule>
RuleActionChoice choiceOf(const Rule& r) {
  return RuleActionChoices::from(r.action, r.noEvent);
}

template <class Rule>
std::optional<std::string> label(const std::string& key, const std::vector<Rule>& rules) {
  if (!IsUserGroupKey(key)) return std::nullopt;
  for (const Rule& r : rules) {
    if (r.groupKey() == key) return r.vendorGroupLabel;
  }
  return std::nullopt;
}

template <class Rule>
std::vector<UserGroupRef> list(const std::vector<Rule>& rules) {
  std::vector<UserGroupRef> out;
  for (const Rule& r : rules) {
    std::optional<std::string> k = r.groupKey();
    if (!IsUserGroupKey(k)) continue;
    bool seen = false;
    for (const UserGroupRef& g : out) seen = seen || g.key == *k;
    if (!seen) out.push_back({*k, *r.vendorGroupLabel});
  }
  return out;
}

template <class Rule>
UserGroupSummary summary(const std::string& key, const std::string& groupLabel, const std::vector<Rule>& members) {
  UserGroupSummary s{key, groupLabel, static_cast<int>(members.size()), 0, std::nullopt};
  std::vector<RuleActionChoice> choices;
  for (const Rule& m : members) {
    if (m.enabled) ++s.enabledCount;
    choices.push_back(choiceOf(m));
  }
  s.action = RuleActionChoices::aggregate(choices);
  return s;
}

template <class Rule>
std::map<std::string, UserGroupSummary> summaries(const std::vector<Rule>& rules) {
  std::map<std::string, std::vector<Rule>> buckets;
  for (const Rule& r : rules) {
    std::optional<std::string> k = r.groupKey();
    if (IsUserGroupKey(k)) buckets[*k].push_back(r);
  }
  std::map<std::string, UserGroupSummary> out;
  for (const auto& [key, members] : buckets) {
    out.emplace(key, summary(key, members.front().vendorGroupLabel.value_or(""), members));
  }
  return out;
}

// A group's member rules as they stand, in list order: each one's written
// form (its id, what it matches, its action), so a member changed in place
// by another save differs as much as one added or removed.
template <class Rule>
std::vector<std::string> memberIds(const std::string& key, const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules) {
    if (r.groupKey() != key) continue;
    json::JsonWriter w;
    r.encode(w);
    out.push_back(w.str());
  }
  return out;
}

template <class Rule>
std::optional<UserGroupDeleteAsk> deleteAsk(const std::string& key, const std::vector<Rule>& rules) {
  std::map<std::string, UserGroupSummary> all = summaries(rules);
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return UserGroupDeleteAsk{it->second, memberIds(key, rules)};
}

template <class Rule>
std::optional<size_t> lastMemberIndex(const std::string& key, const std::vector<Rule>& rules) {
  for (size_t i = rules.size(); i-- > 0;) {
    if (rules[i].groupKey() == key) return i;
  }
  return std::nullopt;
}

// The last position of the run that starts at `start` (looking forward only).
template <class Rule>
size_t runEnd(size_t start, const std::vector<Rule>& rules) {
  std::optional<std::string> k = rules[start].groupKey();
  if (!k) return start;
  size_t p = start;
  while (p + 1 < rules.size() && rules[p + 1].groupKey() == k) ++p;
  return p;
}

template <class Rule>
bool isNewRule(const Rule& r, const std::vector<Rule>& rules) {
  if (r.vendorGroup || r.vendorGroupLabel || r.id.empty()) return false;
  for (const Rule& o : rules) {
    if (o.id == r.id) return false;
  }
  return true;
}

template <class Rule>
Rule stamped(Rule r, const std::string& key, const std::string& groupLabel) {
  r.vendorGroup = key;
  r.vendorGroupLabel = groupLabel;
  return r;
}

template <class Rule>
Rule stripped(Rule r) {
  r.vendorGroup.reset();
  r.vendorGroupLabel.reset();
  return r;
}

template <class Rule>
bool keyInUse(const std::string& key, const std::vector<Rule>& rules) {
  for (const Rule& r : rules) {
    if (r.vendorGroup == key) return true;
  }
  return false;
}

// The rule at `p` leaves its group and lands right after the group's
// remaining members.
template <class Rule>
std::vector<Rule> movingOut(size_t p, std::vector<Rule> rules) {
  size_t end = runEnd(p, rules);
  Rule moved = stripped(rules[p]);
  rules.erase(rules.begin() + static_cast<long>(p));
  rules.insert(rules.begin() + static_cast<long>(end), std::move(moved));
  return rules;
}

template <class Rule>
std::optional<std::vector<Rule>> movingIn(size_t p, const std::string& key, std::vector<Rule> rules) {
  std::optional<std::string> groupLabel = label(key, rules);
  if (!groupLabel) return std::nullopt;
  if (rules[p].groupKey() == key) return rules;
  Rule moved = rules[p];
  rules.erase(rules.begin() + static_cast<long>(p));
  std::optional<size_t> last = lastMemberIndex(key, rules);
  if (!last) return std::nullopt;
  rules.insert(rules.begin() + static_cast<long>(*last + 1), stamped(std::move(moved), key, *groupLabel));
  return rules;
}

template <class Rule>
std::optional<std::vector<Rule>> groupingInPlace(size_t p, std::string_view name, const std::string& key,
                                                 std::vector<Rule> rules) {
  if (!IsUserGroupKey(key) || keyInUse(key, rules)) return std::nullopt;
  if (nameError(name, list(rules))) return std::nullopt;
  size_t at = p;
  if (rules[p].groupKey()) {
    at = runEnd(p, rules);
    rules = movingOut(p, std::move(rules));
  }
  rules[at] = stamped(rules[at], key, trimmed(name));
  return rules;
}

// A new rule joins the end of an existing group of this list.
template <class Rule>
std::optional<std::vector<Rule>> adding(const Rule& rule, const std::string& key, std::vector<Rule> rules) {
  if (!isNewRule(rule, rules)) return std::nullopt;
  std::optional<std::string> groupLabel = label(key, rules);
  if (!groupLabel) return std::nullopt;
  std::optional<size_t> last = lastMemberIndex(key, rules);
  if (!last) return std::nullopt;
  rules.insert(rules.begin() + static_cast<long>(*last + 1), stamped(rule, key, *groupLabel));
  return rules;
}

// A new rule, appended at the end, as the first member of a new group.
template <class Rule>
std::optional<std::vector<Rule>> creatingGroup(std::string_view name, const std::string& key, const Rule& rule,
                                               std::vector<Rule> rules) {
  if (!isNewRule(rule, rules) || !IsUserGroupKey(key) || keyInUse(key, rules)) return std::nullopt;
  if (nameError(name, list(rules))) return std::nullopt;
  rules.push_back(stamped(rule, key, trimmed(name)));
  return rules;
}

// The stored rule of the edited rule's id is replaced (keeping its group
// fields) and then placed by the choice; pack members are never regrouped.
template <class Rule>
std::optional<std::vector<Rule>> editing(const Rule& edited, const GroupChoice& choice,
                                         const std::optional<std::string>& newKey, std::vector<Rule> rules) {
  size_t p = 0;
  while (p < rules.size() && rules[p].id != edited.id) ++p;
  if (p == rules.size() || isVendorMember(rules[p])) return std::nullopt;
  Rule updated = edited;
  updated.vendorGroup = rules[p].vendorGroup;
  updated.vendorGroupLabel = rules[p].vendorGroupLabel;
  bool grouped = updated.groupKey().has_value();
  rules[p] = std::move(updated);
  switch (choice.kind) {
    case GroupChoice::Case::unchanged:
      return rules;
    case GroupChoice::Case::none:
      return grouped ? movingOut(p, std::move(rules)) : rules;
    case GroupChoice::Case::existing:
      return movingIn(p, choice.value, std::move(rules));
    case GroupChoice::Case::newGroup:
      if (!newKey) return std::nullopt;
      return groupingInPlace(p, choice.value, *newKey, std::move(rules));
  }
  return std::nullopt;
}

template <class Rule>
std::optional<std::vector<Rule>> applying(const UserGroupEdit& edit, const std::vector<Rule>& rules) {
  if (!label(edit.key, rules)) return std::nullopt;
  if (edit.kind == UserGroupEdit::Case::rename && nameError(edit.name, list(rules), edit.key)) return std::nullopt;
  std::string newLabel = trimmed(edit.name);
  std::vector<Rule> out;
  out.reserve(rules.size());
  for (const Rule& r : rules) {
    if (r.groupKey() != edit.key) {
      out.push_back(r);
      continue;
    }
    switch (edit.kind) {
      case UserGroupEdit::Case::rename: {
        Rule c = r;
        c.vendorGroupLabel = newLabel;
        out.push_back(std::move(c));
        break;
      }
      case UserGroupEdit::Case::ungroup:
        out.push_back(stripped(r));
        break;
      case UserGroupEdit::Case::remove:
        break;
      case UserGroupEdit::Case::setEnabled: {
        Rule c = r;
        c.enabled = edit.enabled;
        out.push_back(std::move(c));
        break;
      }
    }
  }
  return out;
}

}  // namespace UserRuleGroups

namespace RuleGroupFieldModel {

// The user group a rule belongs to (none for pack members and lone rules);
// the edit dialogs start their group field from it.
template <class Rule>
std::optional<std::string> currentKey(const Rule* rule) {
  if (!rule) return std::nullopt;
  std::optional<std::string> k = rule->groupKey();
  return IsUserGroupKey(k) ? k : std::nullopt;
}

}  // namespace RuleGroupFieldModel

}  // namespace vantorell::menu
