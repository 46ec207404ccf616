/*
 * Carries rule and group name dialogs from their starting values to the result of a confirm. For
 * rules, make fills the fields and keeps the stored rule as baseline only when editing; build then
 * either changes a copy of that baseline or starts a new rule with a fresh id. The trimming
 * happens in build and confirmedName, so the fields themselves keep the text as typed.
 */
#include "VantorellMenu/Models/RuleDialogForms.h"

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {

std::pair<RuleAction, bool> ChosenActionPair(RuleActionChoice choice,
                                             const std::optional<std::pair<RuleAction, bool>>& baseline) {
  // The comparison is with the stored pair, not the last selection: with a baseline of (deny,
  // true), switching to log and back to deny still returns (deny, true), where resolved would give
  // (deny, false).
  if (baseline && RuleActionChoices::from(baseline->first, baseline->second) == choice) return *baseline;
  return RuleActionChoices::resolved(choice);
}

DialogGroupState DialogGroupState::make(std::optional<RuleGroupFieldConfig> config) {
  DialogGroupState g;
  if (config) {
    g.selection = RuleGroupFieldModel::initialSelection(config->preset, config->groups);
    g.name = RuleGroupFieldModel::initialName(config->preset);
  }
  // Moved last, because the selection and name above are read from it.
  g.config = std::move(config);
  return g;
}

std::optional<std::string> DialogGroupState::nameError() const {
  if (!config) return std::nullopt;
  return RuleGroupFieldModel::nameError(selection, name, config->groups);
}

GroupChoice DialogGroupState::choice(const std::optional<std::string>& currentKey) const {
  return RuleGroupFieldModel::choice(selection, name, currentKey);
}

FileRuleForm FileRuleForm::make(const std::optional<FileRule>& prefill, bool editing, int pathGrammar,
                                RuleActionChoice initialChoice) {
  FileRuleForm f;
  f.editing = editing;
  f.pathGrammar = pathGrammar;
  f.choice = initialChoice;
  if (prefill) {
    f.path = prefill->path;
    f.operation = prefill->operation;
    // A prefill's own action replaces initialChoice, even when the result will be a new rule.
    f.choice = RuleActionChoices::from(prefill->action, prefill->noEvent);
    if (editing) f.baseline = prefill;
  }
  return f;
}

std::string FileRuleForm::title() const { return editing ? "Edit file rule" : "Add file rule"; }
std::string FileRuleForm::primaryTitle() const { return editing ? "Save changes" : "Add rule"; }

std::string FileRuleForm::hint() const {
  const std::string examples = "Examples: /Users/<you>/personal/**, /Users/<you>/.aws/credentials";
  return pathGrammar == 2 ? "* = one folder, ** = any depth. " + examples : examples;
}

bool FileRuleForm::pathAcceptable() const {
  // The length test runs first, so front() is not reached on an empty path. A leading blank fails
  // the second test.
  return GraphemeCount(path) >= 3 && path.front() == '/';
}

FileRule FileRuleForm::build(const RuleIdSource& newId) const {
  FileRule r;
  if (editing && baseline) {
    // Starting from the whole stored rule keeps what the form does not set, such as its id and
    // enabled flag.
    r = *baseline;
    auto [action, noEvent] = ChosenActionPair(choice, std::make_pair(baseline->action, baseline->noEvent));
    r.action = action;
    r.noEvent = noEvent;
  } else {
    r.id = newId();
    auto [action, noEvent] = ChosenActionPair(choice, std::nullopt);
    r.action = action;
    r.noEvent = noEvent;
    r.enabled = true;
  }
  r.path = TrimmedBlanks(path);
  r.operation = operation;
  return r;
}

ProcessRuleForm ProcessRuleForm::make(const std::optional<ProcessRule>& prefill, bool editing,
                                      RuleActionChoice initialChoice) {
  ProcessRuleForm f;
  f.editing = editing;
  f.choice = initialChoice;
  if (prefill) {
    f.agentId = prefill->agent;
    f.app = prefill->app;
    f.argvPattern = prefill->argvPattern.value_or("");
    f.choice = RuleActionChoices::from(prefill->action, prefill->noEvent);
    if (editing) f.baseline = prefill;
  }
  return f;
}

std::string ProcessRuleForm::title() const { return editing ? "Edit process rule" : "Add process rule"; }
std::string ProcessRuleForm::primaryTitle() const { return editing ? "Save changes" : "Add rule"; }

ProcessRule ProcessRuleForm::build(const RuleIdSource& newId) const {
  ProcessRule r;
  if (editing && baseline) {
    // The agent also stays as stored here: agentId is read only for a new rule.
    r = *baseline;
    auto [action, noEvent] = ChosenActionPair(choice, std::make_pair(baseline->action, baseline->noEvent));
    r.action = action;
    r.noEvent = noEvent;
  } else {
    r.id = newId();
    r.agent = TrimmedBlanks(agentId);
    auto [action, noEvent] = ChosenActionPair(choice, std::nullopt);
    r.action = action;
    r.noEvent = noEvent;
    r.enabled = true;
  }
  r.app = TrimmedBlanks(app);
  std::string argv = TrimmedBlanks(argvPattern);
  // A pattern left empty by trimming is stored as absent, which make shows again as an empty
  // field.
  r.argvPattern = argv.empty() ? std::nullopt : std::optional<std::string>(std::move(argv));
  return r;
}

std::optional<std::string> GroupNameForm::error() const {
  // With no check set, any name is accepted, a blank one included.
  return validate ? validate(name) : std::nullopt;
}

std::optional<std::string> GroupNameForm::shownError() const {
  if (TrimmedWhitespace(name).empty()) return std::nullopt;
  return error();
}

std::string GroupNameForm::confirmedName() const { return TrimmedWhitespace(name); }

}  // namespace vantorell::menu
