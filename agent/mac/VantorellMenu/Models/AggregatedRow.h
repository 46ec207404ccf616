// The rows of the three rule lists. Every maximal run of adjacent rules with
// one group key (a vendor pack or a user rule group) is one row; every other
// rule is a row of its own. Rows never reorder rules, and a row move is
// turned back into a rule order that keeps every run whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

// Names a run by the id of its first rule: it survives rebuilding the rows
// after unrelated edits and names nothing once that rule is no longer a
// run's head.
struct VendorRunRef {
  std::string headID;
  friend bool operator==(const VendorRunRef&, const VendorRunRef&) = default;
};

// Positions [begin, end) of a run in its rule list.
struct RuleRange {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(const RuleRange&, const RuleRange&) = default;
};

template <class Rule>
struct VendorGroup {
  std::string key;
  std::string label;  // the first child's label
  std::vector<Rule> children;

  std::string headID() const { return children.empty() ? std::string() : children.front().id; }
  VendorRunRef runRef() const { return VendorRunRef{headID()}; }
  bool isUserGroup() const { return IsUserGroupKey(key); }
  friend bool operator==(const VendorGroup&, const VendorGroup&) = default;
};

template <class Rule>
struct AggregatedRow {
  // A rule of no group, or one run.
  std::variant<Rule, VendorGroup<Rule>> value;

  bool isAggregate() const { return std::holds_alternative<VendorGroup<Rule>>(value); }
  const Rule* rule() const { return std::get_if<Rule>(&value); }
  const VendorGroup<Rule>* group() const { return std::get_if<VendorGroup<Rule>>(&value); }
  // "user:" + the rule's id, or "vendor:" + the run's head id (user groups too).
  std::string rowID() const { return isAggregate() ? "vendor:" + group()->headID() : "user:" + rule()->id; }
  std::string id() const { return rowID(); }
  size_t ruleCount() const { return isAggregate() ? group()->children.size() : 1; }
  friend bool operator==(const AggregatedRow&, const AggregatedRow&) = default;
};

template <class Rule>
std::vector<AggregatedRow<Rule>> AggregateRules(const std::vector<Rule>& rules) {
  std::vector<AggregatedRow<Rule>> rows;
  for (const Rule& r : rules) {
    std::optional<std::string> key = r.groupKey();  // present only with a non-empty label
    if (!key) {
      rows.push_back(AggregatedRow<Rule>{r});
      continue;
    }
    if (!rows.empty() && rows.back().isAggregate()) {
      auto& last = std::get<VendorGroup<Rule>>(rows.back().value);
      if (last.key == *key) {
        last.children.push_back(r);
        continue;
      }
    }
    rows.push_back(AggregatedRow<Rule>{VendorGroup<Rule>{*key, *r.vendorGroupLabel, {r}}});
  }
  return rows;
}

// The rule positions of the first run whose head is `ref`; single rules
// never match.
template <class Rule>
std::optional<RuleRange> VendorRun(const VendorRunRef& ref, const std::vector<Rule>& rules) {
  size_t p = 0;
  for (const AggregatedRow<Rule>& row : AggregateRules(rules)) {
    if (const VendorGroup<Rule>* g = row.group(); g && g->headID() == ref.headID) {
      return RuleRange{p, p + g->children.size()};
    }
    p += row.ruleCount();
  }
  return std::nullopt;
}

// Moves the rows at `from` (row offsets, ascending) as one block to row
// offset `to` (counted before the move) and returns the rules in their new
// order; an offset out of range returns the list unchanged.
template <class Rule>
std::vector<Rule> MoveAggregatedRows(const std::set<size_t>& from, long to, const std::vector<Rule>& rules) {
  std::vector<AggregatedRow<Rule>> rows = AggregateRules(rules);
  if (!from.empty() && *from.rbegin() >= rows.size()) return rules;
  if (to < 0 || static_cast<size_t>(to) > rows.size()) return rules;
  size_t dest = static_cast<size_t>(to);
  std::vector<const AggregatedRow<Rule>*> order;
  for (size_t i = 0; i < dest; ++i) {
    if (!from.count(i)) order.push_back(&rows[i]);
  }
  for (size_t i : from) order.push_back(&rows[i]);
  for (size_t i = dest; i < rows.size(); ++i) {
    if (!from.count(i)) order.push_back(&rows[i]);
  }
  std::vector<Rule> out;
  out.reserve(rules.size());
  for (const AggregatedRow<Rule>* row : order) {
    if (const Rule* r = row->rule()) {
      out.push_back(*r);
    } else {
      for (const Rule& c : row->group()->children) out.push_back(c);
    }
  }
  return out;
}

inline std::vector<AggregatedRow<ProcessRule>> AggregatedProcessRows(const LocalPolicy& p) {
  return AggregateRules(p.processRules);
}
inline std::vector<AggregatedRow<FileRule>> AggregatedFileRows(const LocalPolicy& p) {
  return AggregateRules(p.fileRules);
}
inline std::vector<AggregatedRow<NetworkRule>> AggregatedNetworkRows(const LocalPolicy& p) {
  return AggregateRules(p.networkRules);
}

}  // namespace vantorell::menu

template <>
struct std::hash<vantorell::menu::VendorRunRef> {
  size_t operator()(const vantorell::menu::VendorRunRef& r) const noexcept {
    return std::hash<std::string>()(r.headID);
  }
};
