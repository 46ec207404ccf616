// What tells file rules and process rules apart where their lists, rows,
// dialogs and tabs are otherwise the same: the rule's pattern (a path or an
// app), its hover texts, the wording of its shadow note and its pack row.
// Those pieces are written once over a kind and told the rest by it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Models/ProcessRuleTexts.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/ViewModels/VendorPackRowModel.h"

namespace vantorell::menu {

template <class Rule>
struct RuleListTraits;

template <>
struct RuleListTraits<FileRule> {
  static constexpr RuleShadowText::Subject kShadowSubject = RuleShadowText::Subject::file;
  static std::string& pattern(FileRule& r) { return r.path; }
  static const std::string& pattern(const FileRule& r) { return r.path; }
  // "DENY  /path".
  static std::string ruleHelp(const FileRule& rule);
  // "N RULES" and then one line per rule.
  static std::string groupHelp(const std::vector<FileRule>& rules);
  static VendorPackRowModel pack(const VendorGroup<FileRule>& g, const std::optional<std::string>& note) {
    return VendorPackRowModel::file(g, note);
  }
};

template <>
struct RuleListTraits<ProcessRule> {
  static constexpr RuleShadowText::Subject kShadowSubject = RuleShadowText::Subject::process;
  static std::string& pattern(ProcessRule& r) { return r.app; }
  static const std::string& pattern(const ProcessRule& r) { return r.app; }
  static std::string ruleHelp(const ProcessRule& rule) { return ProcessRuleTexts::ruleHelp(rule); }
  static std::string groupHelp(const std::vector<ProcessRule>& rules) { return ProcessRuleTexts::groupHelp(rules); }
  static VendorPackRowModel pack(const VendorGroup<ProcessRule>& g, const std::optional<std::string>& note) {
    return VendorPackRowModel::process(g, note);
  }
};

}  // namespace vantorell::menu
