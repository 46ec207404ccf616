// Rule edits and AI-tool edits of the draft: every change of the local
// policy passes through mutateDraft().
#include "VantorellMenu/ViewModels/PolicyViewModel.h"

#include "VantorellMenu/Models/LocalAgentEdits.h"

namespace vantorell::menu {

// Applies edits to a working copy of the local policy and publishes the result as the draft. The
// rule helpers read one typed list through RuleListSelector, change a copy and write the whole
// list back, while the agent helpers do the same through editAgents(). The edit callback runs on
// the copy before draft_ is assigned, so a half-done edit is never visible there. The false result
// means nothing was applied.
bool PolicyViewModel::mutateDraft(const std::function<void(LocalPolicy&)>& edit) {
  if (!canMutateDraft()) return false;
  PolicyDraft working;
  if (draft_) {
    working = *draft_;
  } else {
    // The saved policy, read: canMutateDraft() holds it.
    working = PolicyDraft{*held_.rules(), *held_.version()};
    // Taken only when the first edit opens a draft; later edits start from draft_ and leave this
    // baseline alone.
    liveCachedAtBaseline_ = *held_.rules();
  }
  edit(working.policy);
  // Assigned even when the edit changed nothing: an accepted edit always
  // leaves a draft behind.
  draft_ = std::move(working);
  // Emitted after the assignment, so a directly connected slot that reads the draft sees the new
  // one.
  emit changed();
  return true;
}

// The candidate replaces the whole policy rather than being merged, so it must be computed from
// the current state: changes made since then would be lost. An empty candidate is refused without
// setting an error.
bool PolicyViewModel::commitCandidate(const std::optional<LocalPolicy>& candidate) {
  if (!canMutateDraft()) return false;
  if (!candidate) return false;
  return mutateDraft([&candidate](LocalPolicy& p) { p = *candidate; });
}

// Differs from commitCandidate() in that an empty candidate reports kGroupRefusalMessage.
// Editability is tested first, so that message is not set when the draft cannot be changed at all.
bool PolicyViewModel::commitGroupCandidate(const std::optional<LocalPolicy>& candidate) {
  if (!canMutateDraft()) return false;
  if (!candidate) {
    setError(PolicyError(PolicyErrorKind::business, kGroupRefusalMessage));
    return false;
  }
  return mutateDraft([&candidate](LocalPolicy& p) { p = *candidate; });
}

template <class Rule>
bool PolicyViewModel::appendRules(const std::vector<Rule>& rules) {
  // Capturing by reference works because mutateDraft() runs the edit before it returns and does
  // not keep it.
  return mutateDraft([&rules](LocalPolicy& p) {
    std::vector<Rule> list = RuleListSelector<Rule>::of(p);
    list.insert(list.end(), rules.begin(), rules.end());
    p = RuleListSelector<Rule>::with(p, std::move(list));
  });
}

// Drops every rule with this id and keeps the others in order. An id that matches nothing still
// counts as an accepted edit and returns true.
template <class Rule>
bool PolicyViewModel::deleteRules(const std::string& ruleId) {
  return mutateDraft([&ruleId](LocalPolicy& p) {
    std::vector<Rule> kept;
    for (const Rule& r : RuleListSelector<Rule>::of(p)) {
      if (r.id != ruleId) kept.push_back(r);
    }
    p = RuleListSelector<Rule>::with(p, std::move(kept));
  });
}

// Edits only the first rule with the id. True means the draft accepted the edit, not that a rule
// matched.
template <class Rule>
bool PolicyViewModel::mutateRule(const std::string& id, const std::function<void(Rule&)>& edit) {
  return mutateDraft([&id, &edit](LocalPolicy& p) {
    std::vector<Rule> list = RuleListSelector<Rule>::of(p);
    for (Rule& r : list) {
      if (r.id == id) {
        edit(r);
        p = RuleListSelector<Rule>::with(p, std::move(list));
        // Must leave the loop here: list has just been moved from, so r and the loop's iterators
        // can no longer be used.
        return;
      }
    }
  });
}

template <class Rule>
bool PolicyViewModel::setEnabled(const std::string& ruleId, bool enabled) {
  return mutateRule<Rule>(ruleId, [enabled](Rule& r) { r.enabled = enabled; });
}

template <class Rule>
bool PolicyViewModel::moveRows(const std::set<size_t>& from, long to) {
  return mutateDraft([&from, to](LocalPolicy& p) {
    p = RuleListSelector<Rule>::with(p, MoveAggregatedRows(from, to, RuleListSelector<Rule>::of(p)));
  });
}

// The template bodies live in this .cc, so other sources can link only against the types
// instantiated below. A new rule type needs its own line.
#define VANTORELL_INSTANTIATE_EDITS(Rule)                                                    \
  template bool PolicyViewModel::appendRules<Rule>(const std::vector<Rule>&);                \
  template bool PolicyViewModel::deleteRules<Rule>(const std::string&);                      \
  template bool PolicyViewModel::mutateRule<Rule>(const std::string&,                        \
                                                  const std::function<void(Rule&)>&);        \
  template bool PolicyViewModel::setEnabled<Rule>(const std::string&, bool);                 \
  template bool PolicyViewModel::moveRows<Rule>(const std::set<size_t>&, long);
VANTORELL_INSTANTIATE_EDITS(ProcessRule)
VANTORELL_INSTANTIATE_EDITS(FileRule)
VANTORELL_INSTANTIATE_EDITS(NetworkRule)
#undef VANTORELL_INSTANTIATE_EDITS

// --- AI tools ---------------------------------------------------------------

bool PolicyViewModel::editAgents(const std::function<void(std::vector<LocalAgent>&)>& edit) {
  return mutateDraft([&edit](LocalPolicy& p) {
    std::vector<LocalAgent> agents = p.agents;
    edit(agents);
    // Only the agents argument carries a value; the three rule lists are passed as nullopt.
    p = p.withRules(std::nullopt, std::nullopt, std::nullopt, std::move(agents));
  });
}

bool PolicyViewModel::setVendorTracking(const std::string& name, bool enabled) {
  return editAgents([&name, enabled](AgentList& agents) {
    agents = LocalAgentEdits::withVendorTracking(agents, name, enabled);
  });
}

// The named entry must exist in the displayed list; otherwise no draft is
// opened. Nothing is listed until the saved policy is read.
bool PolicyViewModel::setUserAgentEnabled(const std::string& name, bool enabled) {
  // The order matters: displayed() is dereferenced only once canMutateDraft() has held.
  if (!canMutateDraft() || !LocalAgentEdits::contains(displayed()->agents, name)) return false;
  return editAgents([&name, enabled](AgentList& agents) {
    agents = *LocalAgentEdits::withUserAgentEnabled(agents, name, enabled);
  });
}

bool PolicyViewModel::removeAgent(const std::string& name) {
  if (!canMutateDraft() || !LocalAgentEdits::contains(displayed()->agents, name)) return false;
  // Dereferencing the result relies on the contains() check above.
  return editAgents([&name](AgentList& agents) { agents = *LocalAgentEdits::without(agents, name); });
}

bool PolicyViewModel::renameAgent(const std::string& name, const std::optional<std::string>& displayName) {
  if (!canMutateDraft() || !LocalAgentEdits::contains(displayed()->agents, name)) return false;
  return editAgents([&name, &displayName](AgentList& agents) {
    agents = *LocalAgentEdits::renamed(agents, name, displayName);
  });
}

}  // namespace vantorell::menu
