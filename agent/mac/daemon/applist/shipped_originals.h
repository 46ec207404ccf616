// The built-in file rules as first shipped, by which stored copies written in
// that older form are recognised and upgraded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

struct ShippedOriginal {
  std::string id;
  bool id_is_template = false;  // also matches id + "-" + a number without leading zero
  std::string shipped_path;
  std::string upgraded_path;
  Operation operation = Operation::kAny;
  RuleAction action = RuleAction::kDeny;
  bool no_event = false;
  std::string vendor_group;
  std::string vendor_group_label;
};

// The 13 rows, built once on first use.
const std::vector<ShippedOriginal>& ShippedOriginals();

// Gives each file rule of `doc` that matches a row the row's upgraded path:
// what the store enforces and writes for a document.
void UpgradeShippedPaths(PolicyDocument& doc);

namespace shipped_originals_detail {
bool IdMatches(std::string_view id, const ShippedOriginal& row);
// The row of `rule`, or null.
const ShippedOriginal* FindRow(const FileRule& rule);
}  // namespace shipped_originals_detail

}  // namespace vantorell::applist
