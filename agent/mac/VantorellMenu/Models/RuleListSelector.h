// One rule list of a LocalPolicy addressed by its rule type, so that one
// generic routine serves process, file and network rules alike.
#pragma once

#include <vector>

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

// Each specialisation below carries its value as a compile-time constant, so generic code can
// branch on the kind.
enum class RuleKind { process, file, network };

// Has no body, so a rule type without a specialisation fails to compile.
template <class Rule>
struct RuleListSelector;

template <>
struct RuleListSelector<ProcessRule> {
  static constexpr RuleKind kind = RuleKind::process;
  // The reference points into `p` and must not outlive it.
  static const std::vector<ProcessRule>& of(const LocalPolicy& p) { return p.processRules; }
  // Leaves `p` as it is and returns a new policy. The argument's position tells withRules which
  // list is meant: process first, file second, network third. The specialisations below follow the
  // same order.
  static LocalPolicy with(const LocalPolicy& p, std::vector<ProcessRule> rules) {
    return p.withRules(std::move(rules), std::nullopt, std::nullopt, std::nullopt);
  }
};

template <>
struct RuleListSelector<FileRule> {
  static constexpr RuleKind kind = RuleKind::file;
  static const std::vector<FileRule>& of(const LocalPolicy& p) { return p.fileRules; }
  static LocalPolicy with(const LocalPolicy& p, std::vector<FileRule> rules) {
    return p.withRules(std::nullopt, std::move(rules), std::nullopt, std::nullopt);
  }
};

template <>
struct RuleListSelector<NetworkRule> {
  static constexpr RuleKind kind = RuleKind::network;
  static const std::vector<NetworkRule>& of(const LocalPolicy& p) { return p.networkRules; }
  static LocalPolicy with(const LocalPolicy& p, std::vector<NetworkRule> rules) {
    return p.withRules(std::nullopt, std::nullopt, std::move(rules), std::nullopt);
  }
};

}  // namespace vantorell::menu
