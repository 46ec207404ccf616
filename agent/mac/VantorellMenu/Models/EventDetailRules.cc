#include "VantorellMenu/Models/EventDetailRules.h"

#include <algorithm>
#include <array>

#include "VantorellMenu/Models/ArgvChainParser.h"
#include "VantorellMenu/Models/EventFilters.h"
#include "VantorellMenu/Models/LiteralRuleText.h"
#include "VantorellMenu/Models/NameNotText.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/IDNDisplay.h"

namespace vantorell::menu::EventDetail {
namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <class Rules>
bool HasId(const Rules& rules, std::string_view id) {
  return std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
}

template <class Rules>
const typename Rules::value_type* Find(const Rules& rules, std::string_view id) {
  if (id.empty()) return nullptr;
  auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
  return it == rules.end() ? nullptr : &*it;
}

AllowProposal Refused(AllowProposal out) {
  out.prefill.reset();
  *out.whyNone = "No allow rule is offered. " + *out.whyNone;
  return out;
}

constexpr std::string_view kDropCounter = "drop-counter:";

}  // namespace

bool isSyntheticRuleID(std::string_view id) {
  return id == "initapplist_block" || id == "unresolvable_path" || id == "truncated_argv" ||
         StartsWith(id, kDropCounter);
}

bool isPolicyRule(std::string_view id, std::string_view eventType, const LocalPolicy& policy) {
  if (id.empty()) return false;
  std::string type = AsciiLower(eventType);
  if (StartsWith(type, "process_")) return HasId(policy.processRules, id);
  if (StartsWith(type, "file_")) return HasId(policy.fileRules, id);
  if (StartsWith(type, "network_")) return HasId(policy.networkRules, id);
  return false;
}

bool isDecisionEventType(std::string_view eventType) {
  std::string type = AsciiLower(eventType);
  for (std::string_view prefix : {"process_", "file_", "network_"}) {
    if (!StartsWith(type, prefix)) continue;
    std::string_view rest = std::string_view(type).substr(prefix.size());
    for (std::string_view outcome : {"denied", "allowed", "log", "logged", "deny", "allow", "default"}) {
      if (rest == outcome) return true;
    }
    return false;
  }
  return false;
}

MatchedRule matchedRuleDisplay(std::string_view id, std::string_view action, std::string_view eventType,
                               bool policyRule) {
  std::string a = AsciiLower(action);
  std::string verdict = (a == "deny" || a == "denied") ? "denied" : (a == "allow" || a == "allowed") ? "allowed" : "logged";
  using K = MatchedRule::Kind;
  if (!id.empty()) {
    if (!policyRule && isSyntheticRuleID(id)) {
      if (id == "initapplist_block") return {K::note, "Block list \u00B7 " + verdict};
      if (id == "unresolvable_path") return {K::note, "Path could not be resolved \u00B7 " + verdict};
      if (id == "truncated_argv") return {K::note, "Command line too long to check against a rule \u00B7 " + verdict};
      return {K::note, std::string(id.substr(kDropCounter.size())) +
                           " network events were dropped before they could be recorded"};
    }
    return {K::rule, std::string(id)};
  }
  if (!isDecisionEventType(eventType)) return {K::hidden, {}};
  if (verdict == "logged") return {K::note, "No rule matched \u00B7 logged (allowed and recorded to Events)"};
  return {K::note, "No rule matched \u00B7 " + verdict + " by the default action"};
}

MainSection jumpTargetSection(std::string_view eventType) {
  std::string type = AsciiLower(eventType);
  if (StartsWith(type, "process_")) return MainSection::processRules;
  if (StartsWith(type, "network_")) return MainSection::networkRules;
  return MainSection::fileRules;
}

std::optional<std::string> unicodeLine(std::string_view host) {
  std::optional<std::vector<std::string>> labels = IDNDisplay::unicodeLabels(host);
  if (!labels) return std::nullopt;
  std::string out = "Unicode: ";
  for (size_t i = 0; i < labels->size(); ++i) {
    if (i) out += '.';
    if (!(*labels)[i].empty()) out += "\u2068" + (*labels)[i] + "\u2069";
  }
  return out;
}

std::string_view treeGlyph(size_t index, size_t count) {
  if (count <= 1) return "\u2500";
  if (index == 0) return "\u250C\u2500";
  if (index + 1 == count) return "\u2514\u2500";
  return "\u251C\u2500";
}

std::string basename(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lastPathComponent(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
  return basename(path.substr(0, end + 1));
}

bool isOwnRecord(const AgentEvent& e) { return e.isOwnRecord(); }

std::string processDisplay(const AgentEvent& e) {
  if (isOwnRecord(e)) return "Orvane";
  if (!e.parentPath.empty()) {
    std::string name = basename(e.parentPath);
    if (!name.empty()) return name;
  }
  std::vector<ArgvChainEntry> chain = ParseArgvChain(e.argvChain);
  if (!chain.empty()) {
    std::string name = basename(chain.back().cmd);
    if (!name.empty()) return name;
  }
  return "\u2014";
}

bool canAddAllowRule(const AgentEvent& e) {
  if (e.eventType.empty()) return false;
  bool process = StartsWith(e.eventType, "process_");
  bool file = StartsWith(e.eventType, "file_");
  if (!process && !file) return false;
  if (e.targetPath.empty()) return false;
  return process || e.secondaryPath.empty();
}

std::optional<std::string> insertBeforeFor(const AgentEvent& e, const LocalPolicy& policy) {
  if (e.matchedRuleID.empty()) return std::nullopt;
  bool found = StartsWith(e.eventType, "process_") ? HasId(policy.processRules, e.matchedRuleID)
                                                   : HasId(policy.fileRules, e.matchedRuleID);
  if (!found) return std::nullopt;
  return e.matchedRuleID;
}

std::optional<FileOperation> fileOperation(std::string_view mode, const FileRule* matched) {
  if (mode == "r") return FileOperation::read;
  if (mode == "w" || mode == "delete" || mode == "truncate") return FileOperation::modify;
  // The daemon judges a create a change, and a symbolic link's create a read
  // as well: only a read rule says the read was the one denied.
  const bool readRule = matched && matched->operation == FileOperation::read;
  const bool modifyRule = matched && matched->operation == FileOperation::modify;
  if (mode == "create") return readRule ? FileOperation::read : FileOperation::modify;
  // Read and written: the read pass runs first, so an "any" rule decided the
  // read, a modify rule the change; an allow of both is no wider than the
  // event.
  if (mode == "rw" || mode.empty()) {
    if (readRule) return FileOperation::read;
    if (modifyRule) return FileOperation::modify;
    if (mode == "rw") return FileOperation::any;
  }
  return std::nullopt;
}

// A deny after `matched` in the list that names the same program by its
// arguments, where `allow` allows every run: the allow, put before
// `matched`, would decide those runs first.
static const ProcessRule* LaterArgumentDeny(const std::vector<ProcessRule>& rules, const ProcessRule* matched,
                                            const ProcessRule& allow) {
  // Without a rule that decided the run, the allow goes last: it lifts none;
  // one that carries that rule's pattern lets through only the runs it denied.
  if (allow.argvPattern && !allow.argvPattern->empty()) return nullptr;
  bool after = false;
  const std::string base = lastPathComponent(allow.app);
  for (const ProcessRule& rule : rules) {
    if (&rule == matched) {
      after = true;
      continue;
    }
    if (!after || !rule.enabled || rule.action != RuleAction::deny) continue;
    if (!rule.argvPattern || rule.argvPattern->empty() || rule.argvPattern == allow.argvPattern) continue;
    const bool sameProgram = rule.app == allow.app || (rule.app.find('/') == std::string::npos && rule.app == base);
    if (sameProgram) return &rule;
  }
  return nullptr;
}

ProcessRule prefillProcessRule(const AgentEvent& e, const ProcessRule* matched) {
  ProcessRule r;
  r.id = LocalPolicy::newUserRuleId();
  // Orvane matches a process rule by the program alone, whichever AI tool
  // starts it: the rule says so rather than naming one tool it would not
  // keep to.
  r.agent.assign(1, '*');
  // The program's whole path, as the event names it. Only an absolute path
  // makes a proposal (see proposeAllowRule): a bare name would allow every
  // program of that name, wherever it lies.
  r.app = e.targetPath;
  if (matched && matched->argvPattern && !matched->argvPattern->empty()) r.argvPattern = matched->argvPattern;
  r.action = RuleAction::allow;
  r.noEvent = true;
  r.enabled = true;
  return r;
}

FileRule prefillFileRule(const AgentEvent& e, FileOperation operation) {
  FileRule r;
  r.id = LocalPolicy::newUserRuleId();
  r.path = e.targetPath;
  r.operation = operation;
  r.action = RuleAction::allow;
  r.noEvent = true;
  r.enabled = true;
  return r;
}

AllowProposal proposeAllowRule(const AgentEvent& e, const ModeCapabilities& caps, const LocalPolicy& policy) {
  AllowProposal out;
  if (!caps.canEditDenyRules || !caps.writesAvailable || caps.isBreakGlassActive) return out;
  if (!canAddAllowRule(e)) {
    // A rename, link, clone or exchange names two places: one file rule
    // names one, and an allow of either alone is not what the event did.
    if (StartsWith(e.eventType, "file_") && !e.targetPath.empty() && !e.secondaryPath.empty()) {
      // Both paths as they are: the panel shows the whole sentence visible.
      out.whyNone = "The event moved or linked a file between two places (" + e.targetPath + " and " +
                    e.secondaryPath +
                    "), and a file rule names one place, so an allow of either alone would not match what the "
                    "event did. Add the allows you mean in File Rules.";
      return Refused(std::move(out));
    }
    return out;
  }
  std::optional<std::string> before = insertBeforeFor(e, policy);
  if (isSyntheticRuleID(e.matchedRuleID) && !before) return out;
  const bool process = StartsWith(e.eventType, "process_");
  std::optional<std::string> invalid;
  PendingAddRulePrefill p;
  if (process) {
    // The allow carries the argument pattern of the rule that decided the
    // run, so it lets through only what that rule matched of this program;
    // a rule that is not among the saved ones (an organisation's, or one
    // changed since) leaves that unknown.
    const ProcessRule* matched = Find(policy.processRules, e.matchedRuleID);
    if (!e.matchedRuleID.empty() && !matched) {
      out.whyNone = "The rule that decided this run (\u201C" + e.matchedRuleID +
                    "\u201D) is not among the saved rules: it is an organisation\u2019s rule, or it was changed "
                    "or removed since, so what it decided for this program is not known.";
      return Refused(std::move(out));
    }
    ProcessRule r = prefillProcessRule(e, matched);
    // The allow goes before the rule that decided the run: a later deny of
    // this program by other arguments would be lifted with it.
    if (const ProcessRule* lifted = LaterArgumentDeny(policy.processRules, matched, r); lifted) {
      out.whyNone = "Another rule (\u201C" + lifted->id +
                    "\u201D) denies some runs of this program by their arguments, and an allow put before the rule "
                    "that decided this run would let those through too. Add an allow with the arguments you mean "
                    "in Process Rules.";
      return Refused(std::move(out));
    }
    if (!StartsWith(r.app, "/")) {
      out.whyNone = "The program\u2019s full path is not known from the event (it was started by a relative path "
                    "or by its name alone), and a rule naming only \u201C" + lastPathComponent(r.app) +
                    "\u201D would allow every program of that name, wherever it lies.";
    } else {
      out.whyNone = LiteralRuleText::refusal(r.app, "The program\u2019s path", "this program",
                                             LiteralRuleText::RuleKind::program);
    }
    invalid = PolicyValidation::validationError(r);
    if (!invalid && StartsWith(r.app, "/")) invalid = PolicyValidation::proposedPathError(r.app);
    p.payload = std::move(r);
  } else {
    std::optional<FileOperation> operation = fileOperation(e.accessMode, Find(policy.fileRules, e.matchedRuleID));
    if (!operation) {
      out.whyNone = e.accessMode.empty()
                        ? std::string("The event does not say whether the file was read or changed, so an allow "
                                      "made from it could let through more than this event did.")
                        : "The event\u2019s operation (\u201C" + e.accessMode +
                              "\u201D) is not one an allow rule for this file alone can name exactly.";
      return Refused(std::move(out));
    }
    FileRule r = prefillFileRule(e, *operation);
    out.whyNone = LiteralRuleText::refusal(r.path, "The path", "this file", LiteralRuleText::RuleKind::file);
    invalid = PolicyValidation::validationError(r);
    if (!invalid) invalid = PolicyValidation::proposedPathError(r.path);
    p.payload = std::move(r);
  }
  // The daemon records a name that is not text with "\uFFFD" for each
  // stray byte: the name read is not the file's or program's own, and an
  // allow of it would let through another one.
  if (NameNotText::holdsReplaced(e.targetPath)) {
    out.whyNone = std::string(process ? "The program\u2019s path" : "The path") +
                  " holds bytes that are not text (shown as \u201C\uFFFD\u201D), and the event keeps only how they "
                  "read, so no rule can name this " + (process ? "program." : "file.");
  }
  // The daemon cuts a path past its room and marks the cut: such a path
  // names the front of a longer one, never a file or program of its own.
  if (!out.whyNone && std::string_view(e.targetPath).ends_with("[TRUNCATED]")) {
    out.whyNone = std::string(process ? "The program\u2019s path" : "The path") +
                  " was too long for the event and was cut, so no rule can name it exactly.";
  }
  if (!out.whyNone && invalid) {
    out.whyNone = std::string(process ? "A rule can\u2019t name this program: " : "A rule can\u2019t name this path: ") +
                  *invalid + ".";
  }
  if (out.whyNone) return Refused(std::move(out));
  p.id = LocalPolicy::newUserRuleId();
  p.insertBefore = before;
  out.prefill = std::move(p);
  return out;
}

std::optional<PendingAddRulePrefill> buildPrefill(const AgentEvent& e, const ModeCapabilities& caps,
                                                  const LocalPolicy& policy) {
  return proposeAllowRule(e, caps, policy).prefill;
}

}  // namespace vantorell::menu::EventDetail
