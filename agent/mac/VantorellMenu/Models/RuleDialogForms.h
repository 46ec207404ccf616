// The form state behind the file and process rule dialogs and the group name
// dialog: what the fields start from, when the primary button is enabled and
// which rule (or name) a confirm hands back. The widgets only show this state
// and forward keystrokes into it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "VantorellMenu/Models/RuleGroupFieldModel.h"

namespace vantorell::menu {

using RuleIdSource = std::function<std::string()>;

// The (action, noEvent) pair a dialog stores for the chosen action. An edited
// rule keeps its own pair while the choice still shows as that pair, so a deny
// rule without events survives an edit that leaves deny selected.
std::pair<RuleAction, bool> ChosenActionPair(RuleActionChoice choice,
                                             const std::optional<std::pair<RuleAction, bool>>& baseline);

// The group field's part of a rule dialog: absent config, no field.
struct DialogGroupState {
  std::optional<RuleGroupFieldConfig> config;
  GroupFieldSelection selection;
  std::string name;

  static DialogGroupState make(std::optional<RuleGroupFieldConfig> config);
  // A new group's name problem; it blocks the primary button.
  std::optional<std::string> nameError() const;
  // The decision handed to a grouped submit, against the edited rule's user
  // group (none for a new rule or one outside a user group).
  GroupChoice choice(const std::optional<std::string>& currentKey) const;
};

struct FileRuleForm {
  std::string path;
  FileOperation operation = FileOperation::any;
  RuleActionChoice choice = RuleActionChoice::deny;
  bool editing = false;
  std::optional<FileRule> baseline;  // the stored rule, only when editing
  int pathGrammar = 1;
  DialogGroupState group;

  // A prefill with editing false only fills the fields: the rule handed back
  // is a new one.
  static FileRuleForm make(const std::optional<FileRule>& prefill, bool editing, int pathGrammar,
                           RuleActionChoice initialChoice);

  std::string title() const;
  std::string primaryTitle() const;
  std::string hint() const;
  // The path as typed (untrimmed) is at least three characters and starts at
  // "/"; the policy's own validation is left to the row and the save.
  bool pathAcceptable() const;
  bool canSubmit() const { return pathAcceptable() && !group.nameError(); }
  GroupChoice groupChoice() const { return group.choice(RuleGroupFieldModel::currentKey(baseline ? &*baseline : nullptr)); }
  FileRule build(const RuleIdSource& newId = LocalPolicy::newUserRuleId) const;
};

struct ProcessRuleForm {
  std::string agentId = "*";
  std::string app;
  std::string argvPattern;
  RuleActionChoice choice = RuleActionChoice::deny;
  bool editing = false;
  std::optional<ProcessRule> baseline;
  DialogGroupState group;

  static ProcessRuleForm make(const std::optional<ProcessRule>& prefill, bool editing,
                              RuleActionChoice initialChoice);

  std::string title() const;
  std::string primaryTitle() const;
  // The executable as typed is not empty (a lone blank counts).
  bool appAcceptable() const { return !app.empty(); }
  bool canSubmit() const { return appAcceptable() && !group.nameError(); }
  GroupChoice groupChoice() const { return group.choice(RuleGroupFieldModel::currentKey(baseline ? &*baseline : nullptr)); }
  ProcessRule build(const RuleIdSource& newId = LocalPolicy::newUserRuleId) const;
};

// The group name dialog knows nothing of groups: the opener's check decides.
struct GroupNameForm {
  using Validate = std::function<std::optional<std::string>(const std::string&)>;

  std::string name;
  Validate validate;

  // The check of the name as typed; never stored, so it follows every edit.
  std::optional<std::string> error() const;
  // A blank name blocks confirming but shows no message.
  std::optional<std::string> shownError() const;
  bool canConfirm() const { return !error(); }
  // The name without white space and line breaks at either end.
  std::string confirmedName() const;
};

}  // namespace vantorell::menu
