/*
 * Compares catalogue groups with the rule lists and builds edited copies of those lists. The edits
 * of a single group look it up, ask StatusOf whether the edit applies, then change a copy; their
 * refusals go through Refuse. ApplyFetch merges a whole catalogue one group at a time, carrying
 * the lists and the processed set forward from group to group. InsertedKeys and HoldsAll compare
 * lists by processed key.
 */
#include "daemon/rule_library/group_edits.h"

#include <algorithm>
#include <unordered_set>

#include "daemon/rule_library/rule_json.h"

namespace vantorell::rule_library {

namespace {

// Hands the input lists back with the code, so storing the lists of a refused edit changes
// nothing.
EditResult Refuse(EditCode code, const Lists& lists, const ProcessedSet& processed, std::string detail = {}) {
  EditResult result;
  result.code = code;
  result.lists = lists;
  result.processed = processed;
  result.detail = std::move(detail);
  return result;
}

// Order counts: the same rules in another order are a difference.
bool SameList(const std::vector<Rule>& a, const std::vector<Rule>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].json != b[i].json || a[i].content_key != b[i].content_key ||
        a[i].enabled != b[i].enabled) {
      return false;
    }
  }
  return true;
}

void InsertAt(std::vector<Rule>& list, size_t position, const std::vector<Rule>& rules) {
  // A position past the end appends. `rules` must not be `list` itself, as a vector cannot insert
  // a range of its own elements.
  position = std::min(position, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), rules.begin(), rules.end());
}

// Position of the first rule of the list that belongs to the group, or the end.
size_t FirstMemberPosition(const std::vector<Rule>& list, const CatalogGroup& group) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (GroupRuleOf(group, list[i])) return i;
  }
  return list.size();
}

}  // namespace

Rule WithEnabled(const Rule& rule, bool enabled) {
  Rule copy = rule;
  // When the state is already right the JSON text is returned exactly as it was.
  if (copy.enabled == enabled) return copy;
  copy.enabled = enabled;
  rapidjson::Document doc;
  if (ParseRuleJson(copy.json, doc) && doc.IsObject()) {
    // content_key is left as it is, so a published rule switched here does not count as edited in
    // StatusOf.
    SetEnabledMember(doc, enabled, doc.GetAllocator());
    copy.json = WriteCompact(doc);
  }
  return copy;
}

// With three published rules, of which the list holds one unchanged and one edited, `missing` is
// 1, `edited` has one entry, and both `added` and `differs` are true.
GroupStatus StatusOf(const CatalogGroup& group, const Lists& lists) {
  GroupStatus status;
  status.key = group.key;
  std::unordered_set<std::string> present_ids;
  for (const Rule& rule : lists.Get(group.list)) {
    const Rule* published = GroupRuleOf(group, rule);
    if (!published) continue;
    present_ids.insert(rule.id);
    if (published->content_key != rule.content_key) status.edited.push_back(rule);
  }
  for (const Rule& rule : group.rules) {
    if (!present_ids.count(rule.id)) ++status.missing;
  }
  status.added = !present_ids.empty();
  // A group with no member in the list has all its rules missing, yet does not differ: it is just
  // not added.
  status.differs = status.added && (status.missing > 0 || !status.edited.empty());
  return status;
}

std::vector<GroupStatus> ComputeStatus(const Catalog& catalog, const Lists& lists) {
  std::vector<GroupStatus> out;
  out.reserve(catalog.groups.size());
  for (const CatalogGroup& group : catalog.groups) out.push_back(StatusOf(group, lists));
  return out;
}

EditResult AddGroup(const Catalog& catalog, const Lists& lists, const ProcessedSet& processed, const std::string& key,
                    const CapacityCheck& capacity) {
  const CatalogGroup* group = FindGroup(catalog, key);
  if (!group) return Refuse(EditCode::kUnknownGroup, lists, processed);
  // A single remaining member is enough to refuse; ResetGroup is the edit that brings back the
  // others.
  if (StatusOf(*group, lists).added) return Refuse(EditCode::kAlreadyAdded, lists, processed);
  EditResult result;
  result.lists = lists;
  std::vector<Rule>& list = result.lists.Get(group->list);
  InsertAt(list, 0, group->rules);
  std::string error;
  // Checked on the complete new lists, before any key is recorded as processed.
  if (capacity && !capacity(result.lists, error)) return Refuse(EditCode::kOverCapacity, lists, processed, error);
  result.processed = processed;
  // Without these keys ApplyFetch would take the rules for new ones, and could put back a rule the
  // user has since deleted.
  for (const Rule& rule : group->rules) result.processed.insert(ProcessedKey(group->list, rule.id));
  return result;
}

EditResult RemoveGroup(const Catalog& catalog, const Lists& lists, const ProcessedSet& processed,
                       const std::string& key, bool include_edited) {
  const CatalogGroup* group = FindGroup(catalog, key);
  if (!group) return Refuse(EditCode::kUnknownGroup, lists, processed);
  GroupStatus status = StatusOf(*group, lists);
  if (!status.added) return Refuse(EditCode::kNotAdded, lists, processed);
  if (!status.edited.empty() && !include_edited) return Refuse(EditCode::kEditedNeedsConfirm, lists, processed);
  EditResult result;
  result.lists = lists;
  std::vector<Rule>& list = result.lists.Get(group->list);
  // Edited members go too, since GroupRuleOf decides membership and the content is not compared.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [group](const Rule& rule) { return GroupRuleOf(*group, rule) != nullptr; }),
             list.end());
  // The keys of the removed rules stay: ApplyFetch needs one of them to see that an absent group
  // was known before.
  result.processed = processed;
  return result;
}

EditResult ResetGroup(const Catalog& catalog, const Lists& lists, const std::string& key,
                      const CapacityCheck& capacity) {
  const ProcessedSet none;
  const CatalogGroup* group = FindGroup(catalog, key);
  if (!group) return Refuse(EditCode::kUnknownGroup, lists, none);
  GroupStatus status = StatusOf(*group, lists);
  if (!status.added) return Refuse(EditCode::kNotAdded, lists, none);
  if (!status.differs) return Refuse(EditCode::kNotDiffering, lists, none);
  EditResult result;
  result.lists = lists;
  std::vector<Rule>& list = result.lists.Get(group->list);
  // Becomes true once any present member is on, so that a group switched off entirely does not
  // come back partly on through its missing rules.
  bool keep_on = false;
  std::unordered_set<std::string> present_ids;
  for (const Rule& rule : list) {
    if (!GroupRuleOf(*group, rule)) continue;
    present_ids.insert(rule.id);
    keep_on = keep_on || rule.enabled;
  }
  for (Rule& rule : list) {
    const Rule* published = GroupRuleOf(*group, rule);
    // An edited member takes the published content in its own place and keeps its on or off state.
    if (published && published->content_key != rule.content_key) rule = WithEnabled(*published, rule.enabled);
  }
  std::vector<Rule> missing;
  for (const Rule& rule : group->rules) {
    // If the present members are all off, a missing rule published as on returns off; if one of
    // them is on, it returns on.
    if (!present_ids.count(rule.id)) missing.push_back(WithEnabled(rule, rule.enabled && keep_on));
  }
  if (!missing.empty()) InsertAt(list, FirstMemberPosition(list, *group), missing);
  std::string error;
  if (capacity && !capacity(result.lists, error)) return Refuse(EditCode::kOverCapacity, lists, none, error);
  return result;
}

namespace {

// A list kind left out here would be invisible to InsertedKeys and HoldsAll.
constexpr ListKind kAllLists[] = {ListKind::kProcess, ListKind::kFile, ListKind::kNetwork};

std::unordered_set<std::string> KeysOf(const Lists& lists) {
  std::unordered_set<std::string> keys;
  for (ListKind kind : kAllLists) {
    for (const Rule& rule : lists.Get(kind)) {
      if (!rule.id.empty()) keys.insert(ProcessedKey(kind, rule.id));
    }
  }
  return keys;
}

}  // namespace

// If a list held ids a and b before and holds b and c after, only the key of c is returned. A rule
// changed under an id it already had is not reported.
std::vector<std::string> InsertedKeys(const Lists& before, const Lists& after) {
  const std::unordered_set<std::string> had = KeysOf(before);
  std::vector<std::string> inserted;
  for (ListKind kind : kAllLists) {
    for (const Rule& rule : after.Get(kind)) {
      if (rule.id.empty()) continue;
      std::string key = ProcessedKey(kind, rule.id);
      if (!had.count(key)) inserted.push_back(std::move(key));
    }
  }
  return inserted;
}

// An empty `keys` gives true.
bool HoldsAll(const Lists& lists, const std::vector<std::string>& keys) {
  const std::unordered_set<std::string> held = KeysOf(lists);
  for (const std::string& key : keys) {
    if (!held.count(key)) return false;
  }
  return true;
}

// A present group gains only its unprocessed rules. An absent group with any processed rule gets
// nothing, and its new keys are just recorded. An absent group with no processed rule is inserted
// as far as mode, ids and capacity allow.
FetchResult ApplyFetch(const Catalog& catalog, const Lists& lists, const ProcessedSet& processed, Mode mode,
                       const CapacityCheck& capacity) {
  FetchResult result;
  result.lists = lists;
  result.processed = processed;
  // Insertion points for absent groups, one per list, so that new groups stack from the top in
  // catalogue order: groups of 3 and 2 rules go in at 0 and 3. The ListKind value is the index and
  // must stay below 3.
  size_t cursors[3] = {0, 0, 0};
  for (const CatalogGroup& group : catalog.groups) {
    std::vector<Rule>& current = result.lists.Get(group.list);
    std::unordered_set<std::string> present_ids;
    std::unordered_set<std::string> used_ids;
    bool any_present_on = false;
    for (const Rule& rule : current) {
      used_ids.insert(rule.id);
      if (!GroupRuleOf(group, rule)) continue;
      present_ids.insert(rule.id);
      any_present_on = any_present_on || rule.enabled;
    }
    const bool present = !present_ids.empty();
    bool seen_before = false;
    bool keep_on = true;
    if (!present) {
      for (const Rule& rule : group.rules) {
        if (result.processed.count(ProcessedKey(group.list, rule.id))) seen_before = true;
      }
    } else {
      keep_on = any_present_on;
    }
    std::vector<std::string> new_keys;
    std::vector<Rule> queued;
    for (const Rule& rule : group.rules) {
      std::string processed_key = ProcessedKey(group.list, rule.id);
      if (result.processed.count(processed_key)) continue;
      // Noted before the tests below, so a rule skipped by them also counts as dealt with and is
      // not offered by the next fetch.
      new_keys.push_back(std::move(processed_key));
      if (seen_before || present_ids.count(rule.id) || mode == Mode::kIgnore) continue;
      // An id a rule of the user's own already has: the library's rule is not
      // put beside it under the same id.
      if (used_ids.count(rule.id)) continue;
      // Under kAddOn a new rule joins a present group switched on only if it is published on and
      // some member is on; in the remaining mode it goes in switched off.
      queued.push_back(WithEnabled(rule, mode == Mode::kAddOn ? rule.enabled && keep_on : false));
    }
    if (queued.empty()) {
      result.processed.insert(new_keys.begin(), new_keys.end());
      continue;
    }
    // Tried on a copy, so a group over capacity leaves the lists as they were and a later, smaller
    // one can still fit.
    Lists candidate = result.lists;
    std::vector<Rule>& list = candidate.Get(group.list);
    const size_t cursor_index = static_cast<size_t>(group.list);
    size_t position = present ? FirstMemberPosition(list, group) : cursors[cursor_index];
    InsertAt(list, position, queued);
    std::string error;
    if (capacity && !capacity(candidate, error)) {
      // Its rules stay new, so the next fetch tries the group again.
      result.over_capacity_labels.push_back(group.label);
      continue;
    }
    if (!present) cursors[cursor_index] += queued.size();
    result.lists = std::move(candidate);
    result.processed.insert(new_keys.begin(), new_keys.end());
    result.added_labels.push_back(group.label);
  }
  result.changed = !(SameList(result.lists.process_rules, lists.process_rules) &&
                     SameList(result.lists.file_rules, lists.file_rules) &&
                     SameList(result.lists.network_rules, lists.network_rules));
  return result;
}

}  // namespace vantorell::rule_library
