/*
 * Assembles a policy from a base rule list and the wizard's choices, and answers the questions
 * around it. build copies the base and adds rules, but enforces neither the cap nor validity;
 * capErrors and firstInvalidRule read a finished policy and report on it. pickRefusal and build
 * both shape paths with rulePath, so a location is checked in the form in which it would be saved.
 * Membership of the sensitive group decides which switches the wizard may change, where a rule
 * lands in the list and what differsFromStarter overlooks.
 */
#include "VantorellMenu/Models/WizardPolicyBuilder.h"

#include <algorithm>
#include <set>

#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu::WizardPolicyBuilder {
namespace {

bool inSensitiveGroup(const FileRule& r) { return r.vendorGroup == kSensitiveGroup; }

FileRule fileRule(std::string id, std::string path, RuleAction action) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.operation = FileOperation::any;
  r.action = action;
  r.noEvent = false;
  r.enabled = true;
  return r;
}

// The stable sort keeps rules that share an id in their given order. Taking the list by value
// leaves the caller's order alone.
template <typename Rule>
std::vector<Rule> sortedById(std::vector<Rule> rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.id < b.id; });
  return rules;
}

}  // namespace

LocalPolicy build(const std::optional<LocalPolicy>& starter, const LocalPolicy& current, const WizardChoices& choices,
                  const IdSource& newId) {
  const LocalPolicy& base = starter ? *starter : current;

  std::vector<FileRule> adjusted = base.fileRules;
  for (FileRule& r : adjusted) {
    // Keeps an id in catalogEnabled from switching a rule outside the sensitive group.
    if (!inSensitiveGroup(r)) continue;
    if (auto it = choices.catalogEnabled.find(r.id); it != choices.catalogEnabled.end()) r.enabled = it->second;
  }

  // One set for the three lists, so a new file rule can't take the id of a process or network rule
  // either.
  std::set<std::string> used;
  for (const ProcessRule& r : base.processRules) used.insert(r.id);
  for (const FileRule& r : base.fileRules) used.insert(r.id);
  for (const NetworkRule& r : base.networkRules) used.insert(r.id);
  // Each id handed out joins the set, so two new rules can't share one. newId has to yield an
  // unused id eventually, as the loop has no other end.
  auto freshId = [&] {
    std::string id = newId();
    while (used.count(id)) id = newId();
    used.insert(id);
    return id;
  };

  std::vector<FileRule> denies;
  for (const WizardDeny& d : choices.addedDenies) {
    denies.push_back(fileRule(freshId(), rulePath(d.path, d.isFolder), RuleAction::deny));
  }

  LocalPolicy out;
  out.version = current.version;
  out.agents = current.agents;
  out.processRules = base.processRules;
  out.networkRules = base.networkRules;
  if (starter) {
    // Two passes over the same list keep the order within each part: sensitive S1, other A,
    // sensitive S2 and a new deny D come out as S1, S2, D, A.
    for (const FileRule& r : adjusted) {
      if (inSensitiveGroup(r)) out.fileRules.push_back(r);
    }
    out.fileRules.insert(out.fileRules.end(), denies.begin(), denies.end());
    for (const FileRule& r : adjusted) {
      if (!inSensitiveGroup(r)) out.fileRules.push_back(r);
    }
  } else {
    out.fileRules = std::move(denies);
    out.fileRules.insert(out.fileRules.end(), adjusted.begin(), adjusted.end());
  }

  if (!choices.projectFolders.empty()) {
    // Asked for once, before the loop, so that the project folders share one group. The random key
    // stands in when mintKey gives none.
    std::string key = UserRuleGroups::mintKey(out).value_or(std::string(UserRuleGroups::kUserKeyPrefix) +
                                                            UserRuleGroups::randomHex16());
    for (const std::string& folder : choices.projectFolders) {
      FileRule r = fileRule(freshId(), folder + "/**", RuleAction::allow);
      r.noEvent = true;
      r.vendorGroup = key;
      r.vendorGroupLabel = kProjectFoldersLabel;
      out.fileRules.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<std::string> capErrors(const LocalPolicy& policy) {
  std::vector<std::string> out;
  auto check = [&](const char* kind, size_t count) {
    // Exactly 100 passes, 101 is reported.
    if (count > static_cast<size_t>(kListCap)) {
      out.push_back("Too many " + std::string(kind) + ": " + std::to_string(count) + " (at most " +
                    std::to_string(kListCap) + ").");
    }
  };
  check("process rules", policy.processRules.size());
  check("file rules", policy.fileRules.size());
  check("network rules", policy.networkRules.size());
  check("AI tools", policy.agents.size());
  return out;
}

std::optional<std::string> firstInvalidRule(const LocalPolicy& policy) {
  for (const ProcessRule& r : policy.processRules) {
    if (auto e = PolicyValidation::validationError(r)) {
      return "Process rule " + (r.app.empty() ? r.id : r.app) + ": " + *e + ".";
    }
  }
  for (const FileRule& r : policy.fileRules) {
    if (auto e = PolicyValidation::validationError(r)) {
      return "File rule " + (r.path.empty() ? r.id : r.path) + ": " + *e + ".";
    }
  }
  for (const NetworkRule& r : policy.networkRules) {
    // The id and the presence of destinations are checked here, since PolicyValidation is asked
    // only about single destinations.
    std::optional<std::string> e;
    if (r.id.empty()) {
      e = "Rule id required";
    } else if (r.destinations.empty()) {
      e = "At least one destination required";
    } else {
      for (const Destination& d : r.destinations) {
        // The assignment keeps the message for the return below. Without the break, a valid
        // destination after a bad one would overwrite it with none.
        if ((e = PolicyValidation::validationError(d))) break;
      }
    }
    if (e) return "Network rule " + r.id + ": " + *e + ".";
  }
  return std::nullopt;
}

std::optional<std::string> pickRefusal(const std::string& path, bool isFolder) {
  if (path == "/") return "The whole disk can't be chosen.";
  // Tested on the raw path, because rulePath adds a wildcard of its own for a folder.
  if (path.find('*') != std::string::npos) return "Its path contains *, which a rule would read as a wildcard.";
  // The id "pick" only fills the trial rule, which is dropped after the check.
  if (auto e = PolicyValidation::validationError(fileRule("pick", rulePath(path, isFolder), RuleAction::deny))) {
    return "Orvane's rules can't name this path. " + *e + ".";
  }
  return std::nullopt;
}

bool differsFromStarter(const LocalPolicy& current, const LocalPolicy& starter) {
  auto files = [](const LocalPolicy& p) {
    std::vector<FileRule> rules = p.fileRules;
    for (FileRule& r : rules) {
      // Set on both sides, so the switch of a sensitive rule never shows as a difference; that of
      // any other file rule does.
      if (inSensitiveGroup(r)) r.enabled = true;
    }
    return sortedById(std::move(rules));
  };
  auto networks = [](const LocalPolicy& p) {
    std::vector<NetworkRule> rules;
    for (const NetworkRule& r : p.networkRules) rules.push_back(r.comparableForDiff());
    return sortedById(std::move(rules));
  };
  return files(current) != files(starter) ||
         sortedById(current.processRules) != sortedById(starter.processRules) ||
         networks(current) != networks(starter);
}

// Added denies and project folders both draw on this room: a base of 97 leaves 3, enough for two
// denies and one folder. Negative when the base is already over the cap, -4 for 104 rules.
int fileRuleRoom(const std::optional<LocalPolicy>& starter, const LocalPolicy& current) {
  return kListCap - static_cast<int>((starter ? *starter : current).fileRules.size());
}

std::string rulePath(const std::string& path, bool isFolder) { return isFolder ? path + "/**" : path; }

std::string ruleListFullText() { return "The rule list is full (" + std::to_string(kListCap) + " file rules)."; }

}  // namespace vantorell::menu::WizardPolicyBuilder
