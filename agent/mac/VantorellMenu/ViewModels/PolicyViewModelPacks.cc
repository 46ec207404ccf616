// Vendor packs and the other candidate edits: a pure function computes the
// whole changed policy from what the user sees, and one commit makes it the
// draft.
#include <set>

#include "VantorellMenu/ViewModels/PolicyViewModel.h"

namespace vantorell::menu {
namespace {

// A copy made for a new user group: fresh rule id and, for network rules,
// fresh destination identities.
ProcessRule Copied(ProcessRule r) {
  r.id = LocalPolicy::newUserRuleId();
  return r;
}
FileRule Copied(FileRule r) {
  r.id = LocalPolicy::newUserRuleId();
  return r;
}
NetworkRule Copied(NetworkRule r) {
  r.id = LocalPolicy::newUserRuleId();
  for (Destination& d : r.destinations) d = Destination::make(d.kind, d.value, d.portLo, d.portHi, d.proto);
  return r;
}

// The key and name of an editable copy of the pack that `head` leads.
template <class Rule>
std::optional<std::pair<std::string, std::string>> CustomGroup(const Rule& head, const std::vector<Rule>& tab,
                                                              const LocalPolicy& policy,
                                                              const UserRuleGroups::Draw& draw) {
  if (!UserRuleGroups::isVendorMember(head)) return std::nullopt;
  std::optional<std::string> key = UserRuleGroups::mintKey(policy, draw);
  if (!key) return std::nullopt;
  return std::make_pair(*key, UserRuleGroups::customName(head.vendorGroupLabel.value_or(""), UserRuleGroups::list(tab)));
}

// Directly before the whole run (pack or user group) of the target rule, or
// at the end when there is no target (callers refuse a target that is gone).
template <class Rule>
void SpliceInsert(std::vector<Rule>& rules, const Rule& rule, const std::optional<std::string>& insertBefore) {
  if (insertBefore) {
    for (size_t p = 0; p < rules.size(); ++p) {
      if (rules[p].id != *insertBefore) continue;
      if (std::optional<std::string> g = rules[p].groupKey()) {
        while (p > 0 && rules[p - 1].groupKey() == g) --p;
      }
      rules.insert(rules.begin() + static_cast<long>(p), rule);
      return;
    }
  }
  rules.push_back(rule);
}

template <class Rule>
bool HasRule(const std::vector<Rule>& rules, const std::string& id) {
  for (const Rule& r : rules) {
    if (r.id == id) return true;
  }
  return false;
}

constexpr const char* kAnchorGoneMessage =
    "The allow was not added: the rules changed since it was proposed, and the deny it was to go before is no "
    "longer there. Open the event again to propose it anew.";

// The id itself when free, else the first free "id-N"; either is then taken.
std::string SuffixedId(const std::string& id, std::set<std::string>& used) {
  if (used.insert(id).second) return id;
  for (int n = 1;; ++n) {
    std::string candidate = id + "-" + std::to_string(n);
    if (used.insert(candidate).second) return candidate;
  }
}

}  // namespace

template <class Rule>
std::optional<LocalPolicy> PolicyViewModel::candidateForSetEnabledVendor(const VendorRunRef& run, bool enabled,
                                                                         const LocalPolicy& in) {
  const std::vector<Rule>& rules = RuleListSelector<Rule>::of(in);
  std::optional<RuleRange> range = VendorRun(run, rules);
  if (!range) return std::nullopt;
  std::vector<Rule> out = rules;
  for (size_t i = range->begin; i < range->end; ++i) out[i].enabled = enabled;
  return RuleListSelector<Rule>::with(in, std::move(out));
}

template <class Rule>
LocalPolicy PolicyViewModel::candidateForCloneExpand(const VendorRunRef& run, const LocalPolicy& in,
                                                     const UserRuleGroups::Draw& draw) {
  const std::vector<Rule>& rules = RuleListSelector<Rule>::of(in);
  std::optional<RuleRange> range = VendorRun(run, rules);
  if (!range) return in;
  auto group = CustomGroup(rules[range->begin], rules, in, draw);
  if (!group) return in;
  std::vector<Rule> copies;
  for (size_t i = range->begin; i < range->end; ++i) {
    Rule c = Copied(rules[i]);
    c.vendorGroup = group->first;
    c.vendorGroupLabel = group->second;
    copies.push_back(std::move(c));
  }
  // Above the pack, which stays as it was: the copies now decide first.
  std::vector<Rule> out = rules;
  out.insert(out.begin() + static_cast<long>(range->begin), copies.begin(), copies.end());
  return RuleListSelector<Rule>::with(in, std::move(out));
}

template <class Rule>
LocalPolicy PolicyViewModel::candidateForAddAllow(const Rule& rule, const std::optional<std::string>& insertBefore,
                                                  const LocalPolicy& in) {
  std::vector<Rule> out = RuleListSelector<Rule>::of(in);
  SpliceInsert(out, rule, insertBefore);
  return RuleListSelector<Rule>::with(in, std::move(out));
}

LocalPolicy PolicyViewModel::candidateForTemplateInject(const Template& tpl, const LocalPolicy& into) {
  std::set<std::string> fileIds;
  std::set<std::string> processIds;
  for (const FileRule& r : into.fileRules) fileIds.insert(r.id);
  for (const ProcessRule& r : into.processRules) processIds.insert(r.id);
  std::vector<FileRule> files = into.fileRules;
  for (FileRule r : tpl.fileRules) {
    r.id = SuffixedId(r.id, fileIds);
    files.push_back(std::move(r));
  }
  std::vector<ProcessRule> processes = into.processRules;
  for (ProcessRule r : tpl.processRules) {
    r.id = SuffixedId(r.id, processIds);
    processes.push_back(std::move(r));
  }
  return into.withRules(std::move(processes), std::move(files), std::nullopt, std::nullopt);
}

// Candidates are worked out from the displayed policy, which exists once
// canMutateDraft() holds.
template <class Rule>
bool PolicyViewModel::setEnabledVendor(const VendorRunRef& run, bool enabled) {
  if (!canMutateDraft()) return false;
  return commitCandidate(candidateForSetEnabledVendor<Rule>(run, enabled, *displayed()));
}

template <class Rule>
bool PolicyViewModel::cloneExpandVendor(const VendorRunRef& run) {
  if (!canMutateDraft()) return false;
  LocalPolicy candidate = candidateForCloneExpand<Rule>(run, *displayed());
  if (RuleListSelector<Rule>::of(candidate).size() <= RuleListSelector<Rule>::of(*displayed()).size()) {
    return commitGroupCandidate(std::nullopt);
  }
  return commitCandidate(candidate);
}

template <class Rule>
bool PolicyViewModel::addAllow(const Rule& rule, const std::optional<std::string>& insertBefore, bool atTop) {
  if (!canMutateDraft()) return false;
  // An allow proposed to go before a deny only decides first there: after the
  // deny's rename or removal, appended at the end, it would decide nothing
  // while the user took the program for allowed.
  if (!atTop && insertBefore && !HasRule(RuleListSelector<Rule>::of(*displayed()), *insertBefore)) {
    setError(PolicyError(PolicyErrorKind::conflict, kAnchorGoneMessage));
    return false;
  }
  return mutateDraft([&](LocalPolicy& p) {
    std::optional<std::string> target = insertBefore;
    const std::vector<Rule>& rules = RuleListSelector<Rule>::of(p);
    if (atTop && !rules.empty()) target = rules.front().id;
    p = candidateForAddAllow(rule, target, p);
  });
}

bool PolicyViewModel::injectTemplate(const Template& tpl) {
  return mutateDraft([&tpl](LocalPolicy& p) { p = candidateForTemplateInject(tpl, p); });
}

PolicyViewModel::StageOutcome PolicyViewModel::stageResetPreview(const RuleLibraryRules& rules, int64_t savedVersion) {
  if (draft_) return StageOutcome::draftPending;
  // Rules not read are not older rules: they are no version to compare.
  if (!held_.isRead()) {
    canMutateDraft();
    return StageOutcome::notEditable;
  }
  if (savedVersion != *held_.version()) return StageOutcome::versionChanged;
  if (!canMutateDraft()) return StageOutcome::notEditable;
  mutateDraft([&rules](LocalPolicy& p) {
    std::visit([&p](const auto& list) { p = RuleListSelector<typename std::decay_t<decltype(list)>::value_type>::with(p, list); },
               rules);
  });
  return StageOutcome::staged;
}

#define VANTORELL_INSTANTIATE_PACKS(Rule)                                                                         \
  template std::optional<LocalPolicy> PolicyViewModel::candidateForSetEnabledVendor<Rule>(const VendorRunRef&,   \
                                                                                          bool, const LocalPolicy&); \
  template LocalPolicy PolicyViewModel::candidateForCloneExpand<Rule>(const VendorRunRef&, const LocalPolicy&,    \
                                                                      const UserRuleGroups::Draw&);               \
  template LocalPolicy PolicyViewModel::candidateForAddAllow<Rule>(const Rule&, const std::optional<std::string>&, \
                                                                   const LocalPolicy&);                           \
  template bool PolicyViewModel::setEnabledVendor<Rule>(const VendorRunRef&, bool);                               \
  template bool PolicyViewModel::cloneExpandVendor<Rule>(const VendorRunRef&);                                    \
  template bool PolicyViewModel::addAllow<Rule>(const Rule&, const std::optional<std::string>&, bool);
VANTORELL_INSTANTIATE_PACKS(ProcessRule)
VANTORELL_INSTANTIATE_PACKS(FileRule)
VANTORELL_INSTANTIATE_PACKS(NetworkRule)
#undef VANTORELL_INSTANTIATE_PACKS

}  // namespace vantorell::menu
