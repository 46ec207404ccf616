// The user's one unsaved edit of the local policy: the whole edited document
// and the live version it was started from. The window footer asks it how
// many rule changes a save would apply.
#pragma once

#include <cstdint>
#include <functional>

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

struct PolicyDraft {
  LocalPolicy policy;
  // The live version when the draft was started; later edits keep it.
  int64_t baselineVersion = 0;

  template <class Rule>
  using Incomplete = std::function<bool(const Rule&)>;

  // Added, removed and changed rules by id, per rule list; order, agents and
  // the document's version do not count, and rules the predicates call
  // incomplete take no part on either side. Recomputed on every call.
  int pendingChangeCount(const LocalPolicy& live, const Incomplete<ProcessRule>& isIncomplete,
                         const Incomplete<FileRule>& isFileIncomplete,
                         const Incomplete<NetworkRule>& isNetworkIncomplete) const;

  friend bool operator==(const PolicyDraft&, const PolicyDraft&) = default;
};

}  // namespace vantorell::menu
