// How the catalogue's groups stand against the local policy's rule lists,
// and the edits that add, remove or reset one group or merge a new
// catalogue. Pure: each takes copies and returns a result value; writing the
// lists into the policy is the caller's.
//
// The processed set holds the processed key of every catalogue rule already
// dealt with (added, offered and ignored, or seen while its group was
// absent). A fetch never inserts such a rule again, which is how a group the
// user removed stays removed.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "daemon/rule_library/rule_library_model.h"

namespace vantorell::rule_library {

enum class EditCode : int {
  kOk = 0,
  kUnknownGroup = 1,
  kAlreadyAdded = 2,
  kNotAdded = 3,
  kEditedNeedsConfirm = 4,
  kOverCapacity = 5,
  kNotDiffering = 6,
};

using ProcessedSet = std::set<std::string>;
// False when the lists would not fit, with a message; empty: no limit.
using CapacityCheck = std::function<bool(const Lists&, std::string& error)>;

struct GroupStatus {
  std::string key;
  bool added = false;    // at least one present member
  bool differs = false;  // added, and a rule is missing or edited
  std::vector<Rule> edited;  // present members whose content differs, in list order
  size_t missing = 0;        // catalogue rules without a present member
};

struct EditResult {
  EditCode code = EditCode::kOk;
  Lists lists;             // new lists; the input on a refusal
  ProcessedSet processed;  // new set; the input on a refusal; empty for ResetGroup
  std::string detail;      // the capacity message for kOverCapacity
};

struct FetchResult {
  Lists lists;
  ProcessedSet processed;
  std::vector<std::string> added_labels;
  std::vector<std::string> over_capacity_labels;
  bool changed = false;  // lists differ from the input
};

GroupStatus StatusOf(const CatalogGroup& group, const Lists& lists);
std::vector<GroupStatus> ComputeStatus(const Catalog& catalog, const Lists& lists);

EditResult AddGroup(const Catalog& catalog, const Lists& lists, const ProcessedSet& processed, const std::string& key,
                    const CapacityCheck& capacity);
EditResult RemoveGroup(const Catalog& catalog, const Lists& lists, const ProcessedSet& processed,
                       const std::string& key, bool include_edited);
EditResult ResetGroup(const Catalog& catalog, const Lists& lists, const std::string& key,
                      const CapacityCheck& capacity);
FetchResult ApplyFetch(const Catalog& catalog, const Lists& lists, const ProcessedSet& processed, Mode mode,
                       const CapacityCheck& capacity);

// The processed keys of the rules `after` holds by an id `before` does not
// have: what a write of `after` over `before` inserts.
std::vector<std::string> InsertedKeys(const Lists& before, const Lists& after);
// True when `lists` hold a rule for each processed key of `keys`.
bool HoldsAll(const Lists& lists, const std::vector<std::string>& keys);

// A copy of the rule switched on or off; its JSON says so too.
Rule WithEnabled(const Rule& rule, bool enabled);

}  // namespace vantorell::rule_library
