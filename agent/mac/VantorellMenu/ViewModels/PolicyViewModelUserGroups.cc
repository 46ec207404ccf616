// The add and edit dialogs' submit with its group choice, and the whole-group
// operations of a user group's header. Each builds the complete candidate
// policy first and either makes it the draft or changes nothing and says so.
#include "VantorellMenu/ViewModels/PolicyViewModel.h"

#include <algorithm>
#include <type_traits>

namespace vantorell::menu {
namespace {

// Whether two rules say the same in the stored file: a network rule's
// destinations carry ids new on every read, which no file holds.
template <class Rule>
bool SameAsStored(const Rule& a, const Rule& b) {
  if constexpr (std::is_same_v<Rule, NetworkRule>) {
    return a.comparableForDiff() == b.comparableForDiff();
  } else {
    return a == b;
  }
}

// Emptying both network lists on the copies lets the plain == cover every other field, after the
// rules themselves were compared pair by pair above. The comparison keeps order: the same two
// network rules swapped count as a difference.
bool SameAsStored(const LocalPolicy& a, const LocalPolicy& b) {
  if (a.networkRules.size() != b.networkRules.size()) return false;
  for (size_t i = 0; i < a.networkRules.size(); ++i) {
    if (!SameAsStored(a.networkRules[i], b.networkRules[i])) return false;
  }
  LocalPolicy x = a;
  LocalPolicy y = b;
  x.networkRules.clear();
  y.networkRules.clear();
  return x == y;
}

// An empty `rules` means the group operation refused, and it is passed on as an empty policy, so
// callers have one failure to test. `in` is never altered; the result is a separate policy with
// one list exchanged.
template <class Rule>
std::optional<LocalPolicy> Replacing(const LocalPolicy& in, std::optional<std::vector<Rule>> rules) {
  if (!rules) return std::nullopt;
  return RuleListSelector<Rule>::with(in, std::move(*rules));
}

template <class Rule>
std::optional<LocalPolicy> ApplyGroupEdit(const UserGroupEdit& edit, const LocalPolicy& in) {
  return Replacing<Rule>(in, UserRuleGroups::applying(edit, RuleListSelector<Rule>::of(in)));
}

}  // namespace

// Builds a whole policy from `in` without touching the draft. The key in the result names the
// group the rule ends up in, and stays empty for `unchanged` and `none`; an empty result means
// that no candidate could be built.
template <class Rule>
std::optional<PolicyViewModel::GroupedCandidate> PolicyViewModel::candidateForGroupedSubmit(
    const Rule& rule, bool isEdit, const GroupChoice& group, const LocalPolicy& in, const UserRuleGroups::Draw& draw) {
  const std::vector<Rule>& rules = RuleListSelector<Rule>::of(in);
  std::optional<std::vector<Rule>> list;
  std::optional<std::string> key;
  switch (group.kind) {
    case GroupChoice::Case::existing:
      key = group.value;
      // No fresh key goes into the edit here, because the choice already names its group; the
      // `newGroup` case below passes the minted one in the same place.
      list = isEdit ? UserRuleGroups::editing(rule, group, std::nullopt, rules)
                    : UserRuleGroups::adding(rule, group.value, rules);
      break;
    case GroupChoice::Case::newGroup:
      // The key is minted against the whole policy rather than this one rule list, and before the
      // list is built, since both branches below write it into the rules. Without a key nothing is
      // built.
      key = UserRuleGroups::mintKey(in, draw);
      if (!key) return std::nullopt;
      list = isEdit ? UserRuleGroups::editing(rule, group, key, rules)
                    : UserRuleGroups::creatingGroup(group.value, *key, rule, rules);
      break;
    case GroupChoice::Case::unchanged:
    case GroupChoice::Case::none:
      // An add without a group has nothing to work out here; submitRule appends such a rule itself
      // and never gets this far with it.
      if (!isEdit) return std::nullopt;
      list = UserRuleGroups::editing(rule, group, std::nullopt, rules);
      break;
  }
  // Whichever case ran, a refusal arrives here as an empty `list` and ends as an empty candidate,
  // so the cases need no checks of their own.
  std::optional<LocalPolicy> policy = Replacing<Rule>(in, std::move(list));
  if (!policy) return std::nullopt;
  return GroupedCandidate{std::move(*policy), key};
}

std::optional<LocalPolicy> PolicyViewModel::candidateForGroupEdit(const UserGroupEdit& edit, RuleKind kind,
                                                                  const LocalPolicy& in) {
  switch (kind) {
    case RuleKind::process:
      return ApplyGroupEdit<ProcessRule>(edit, in);
    case RuleKind::file:
      return ApplyGroupEdit<FileRule>(edit, in);
    case RuleKind::network:
      return ApplyGroupEdit<NetworkRule>(edit, in);
  }
  return std::nullopt;
}

// Answers the key of the user group that holds the rule after a grouped submit. An empty answer is
// not a failure by itself: plain adds, unchanged edits and edits that choose `none` give it too,
// as does a refusal.
template <class Rule>
std::optional<std::string> PolicyViewModel::submitRule(const Rule& rule, bool isEdit, const GroupChoice& group) {
  bool plain = group.kind == GroupChoice::Case::unchanged || group.kind == GroupChoice::Case::none;
  if (!isEdit && plain) {
    // A plain add: appended at the end of its list, allow or deny.
    if (rule.action == RuleAction::allow) {
      addAllow<Rule>(rule, std::nullopt, false);
    } else {
      appendRules(std::vector<Rule>{rule});
    }
    return std::nullopt;
  }
  if (isEdit && group.kind == GroupChoice::Case::unchanged) {
    // An edit answered unchanged changes nothing: no draft is started for it
    // (a draft of no change would still be saved as a new version).
    if (const LocalPolicy* now = displayed()) {
      const std::vector<Rule>& rules = RuleListSelector<Rule>::of(*now);
      const auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == rule.id; });
      // A rule that is no longer in the list also falls through to mutateRule, so that case is not
      // taken for an edit without changes.
      if (it != rules.end() && SameAsStored(*it, rule)) return std::nullopt;
    }
    // The stored rule replaced as a whole, its group fields included.
    mutateRule<Rule>(rule.id, [&rule](Rule& stored) { stored = rule; });
    return std::nullopt;
  }
  // This guard has to come first, because displayed() is dereferenced below without a null check.
  if (!canMutateDraft()) return std::nullopt;
  std::optional<GroupedCandidate> candidate = candidateForGroupedSubmit(rule, isEdit, group, *displayed());
  // Choosing the group the rule is already in, with the rule otherwise the same, starts no draft
  // but still answers the key, so the caller can open that group.
  if (isEdit && candidate && SameAsStored(candidate->policy, *displayed())) return candidate->key;  // nothing changes
  return commitGroupedSubmit(candidate);
}

// Meant to run before submitRule for an edit: it compares the copy the dialog opened on with the
// rule that has the same id now. If that rule is gone or differs, it sets a conflict error and
// answers false, so a change made meanwhile is not overwritten.
template <class Rule>
bool PolicyViewModel::editStillCurrent(const Rule& openedOn) {
  const LocalPolicy* now = displayed();
  // Without rules on screen the submit itself refuses and says why.
  if (!now) return true;
  const std::vector<Rule>& rules = RuleListSelector<Rule>::of(*now);
  const auto it = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.id == openedOn.id; });
  if (it != rules.end() && SameAsStored(*it, openedOn)) return true;
  setError(PolicyError(PolicyErrorKind::conflict, it == rules.end() ? kEditedRuleRemovedMessage
                                                                    : kEditedRuleChangedMessage));
  return false;
}

// An empty candidate goes through commitGroupCandidate, as it does for the header operations, so
// both refuse in the same way. The key is answered after mutateDraft has accepted the policy; a
// caller never gets the key of a group that was not stored.
std::optional<std::string> PolicyViewModel::commitGroupedSubmit(const std::optional<GroupedCandidate>& candidate) {
  if (!candidate) {
    commitGroupCandidate(std::nullopt);
    return std::nullopt;
  }
  if (!canMutateDraft()) return std::nullopt;
  if (!mutateDraft([&candidate](LocalPolicy& p) { p = candidate->policy; })) return std::nullopt;
  return candidate->key;
}

// The four operations below all pass through here, so the check for a changeable draft and the
// refusal of an impossible edit sit in one place.
bool PolicyViewModel::editUserGroup(const UserGroupEdit& edit, RuleKind kind) {
  if (!canMutateDraft()) return false;
  return commitGroupCandidate(candidateForGroupEdit(edit, kind, *displayed()));
}

bool PolicyViewModel::setUserGroupEnabled(RuleKind kind, const std::string& key, bool enabled) {
  return editUserGroup(UserGroupEdit::setEnabled(key, enabled), kind);
}

bool PolicyViewModel::ungroupUserGroup(RuleKind kind, const std::string& key) {
  return editUserGroup(UserGroupEdit::ungroup(key), kind);
}

bool PolicyViewModel::renameUserGroup(RuleKind kind, const std::string& key, const std::string& name) {
  return editUserGroup(UserGroupEdit::rename(key, name), kind);
}

bool PolicyViewModel::deleteUserGroup(RuleKind kind, const std::string& key) {
  return editUserGroup(UserGroupEdit::remove(key), kind);
}

// Deletes the group if its members are still those the question was asked about. With a and b
// asked about and a, b and c there now, nothing is deleted and a conflict is set, so c is not lost
// unseen.
bool PolicyViewModel::deleteUserGroupAsAsked(RuleKind kind, const UserGroupDeleteAsk& asked) {
  const LocalPolicy* now = displayed();
  // Without rules on screen the delete itself refuses and says why.
  if (!now) return deleteUserGroup(kind, asked.summary.key);
  std::vector<std::string> members;
  switch (kind) {
    case RuleKind::process:
      members = UserRuleGroups::memberIds(asked.summary.key, now->processRules);
      break;
    case RuleKind::file:
      members = UserRuleGroups::memberIds(asked.summary.key, now->fileRules);
      break;
    case RuleKind::network:
      members = UserRuleGroups::memberIds(asked.summary.key, now->networkRules);
      break;
  }
  // The id lists are compared in order, so members that changed places also count as a change.
  if (members == asked.memberIds) return deleteUserGroup(kind, asked.summary.key);
  const std::string group = "The group \u201C" + asked.summary.label + "\u201D was ";
  setError(PolicyError(PolicyErrorKind::conflict,
                       members.empty()
                           ? group + "removed by a save made elsewhere while its delete question was open, so nothing "
                                     "was deleted."
                           : group + "changed by a save made elsewhere while its delete question was open, so nothing "
                                     "was deleted. The list shows the group as it is now; delete it again to remove "
                                     "its rules."));
  return false;
}

// The template bodies live in this .cc, so other source files can link against them just for the
// rule types instantiated here. A new rule type needs its own line below.
#define VANTORELL_INSTANTIATE_SUBMIT(Rule)                                                                  \
  template std::optional<PolicyViewModel::GroupedCandidate> PolicyViewModel::candidateForGroupedSubmit<Rule>( \
      const Rule&, bool, const GroupChoice&, const LocalPolicy&, const UserRuleGroups::Draw&);              \
  template std::optional<std::string> PolicyViewModel::submitRule<Rule>(const Rule&, bool, const GroupChoice&); \
  template bool PolicyViewModel::editStillCurrent<Rule>(const Rule&);
VANTORELL_INSTANTIATE_SUBMIT(ProcessRule)
VANTORELL_INSTANTIATE_SUBMIT(FileRule)
VANTORELL_INSTANTIATE_SUBMIT(NetworkRule)
#undef VANTORELL_INSTANTIATE_SUBMIT

}  // namespace vantorell::menu
