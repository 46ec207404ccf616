#include "VantorellMenu/ViewModels/VendorPackRowModel.h"

namespace vantorell::menu {
namespace {

template <class Rule, class Target>
std::string HelpLines(const VendorGroup<Rule>& group, Target target) {
  GroupSwitchState sw = SwitchStateOf(group);
  // "PATTERNS" stays plural for one member: it names the column, not a count.
  std::string out = sw.packHoverLine() + "\n" + std::to_string(group.children.size()) + " PATTERNS";
  for (const Rule& r : group.children) {
    out += "\n" + GroupSwitchState::memberHoverLabel(r.enabled, UserRuleGroups::choiceOf(r)) + "  " + target(r);
  }
  return out;
}

template <class Rule>
VendorPackRowModel Build(const VendorGroup<Rule>& group, std::string help, const std::optional<std::string>& note) {
  VendorPackRowModel m;
  m.label = group.label;
  m.memberCount = static_cast<int>(group.children.size());
  m.sw = SwitchStateOf(group);
  m.aggChoice = AggregateChoiceOf(group.children);
  m.helpText = std::move(help);
  m.shadowNote = note;
  return m;
}

}  // namespace

std::string VendorPackRowModel::hoverText(const VendorGroup<FileRule>& group) {
  return HelpLines(group, [](const FileRule& r) { return r.path; });
}

std::string VendorPackRowModel::hoverText(const VendorGroup<ProcessRule>& group) {
  return HelpLines(group, [](const ProcessRule& r) {
    if (r.argvPattern && !r.argvPattern->empty()) return r.app + "  " + *r.argvPattern;
    return r.app;
  });
}

VendorPackRowModel VendorPackRowModel::file(const VendorGroup<FileRule>& group,
                                            const std::optional<std::string>& shadowNote) {
  return Build(group, hoverText(group), shadowNote);
}

VendorPackRowModel VendorPackRowModel::process(const VendorGroup<ProcessRule>& group,
                                               const std::optional<std::string>& shadowNote) {
  return Build(group, hoverText(group), shadowNote);
}

std::string UpperActionLabel(RuleActionChoice choice) { return GroupSwitchState::memberHoverLabel(true, choice); }

AggregateBadgeModel AggregateBadgeModel::of(const std::optional<RuleActionChoice>& choice) {
  if (!choice) return {"MIXED", std::nullopt};
  return {UpperActionLabel(*choice), RuleActionChoices::semanticKind(*choice)};
}

}  // namespace vantorell::menu
