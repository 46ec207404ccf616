// The files only a run of this daemon writes in its state folder, looked
// for before a start writes any: any one of them shows that an earlier run
// kept its state here, so rules may have been saved and lost. Files a first
// start writes before its local policy (the event database and its loss
// count) count only when an earlier start left them, which is why the
// folder is looked at before the store opens. What an installer or an
// enrolment puts there (the starter policy, the agent token) and the
// temporary files of a cut write are no sign; nor is the organisation's
// kept policy, which says nothing of local rules on a team device.
#pragma once

#include <string>
#include <vector>

namespace vantorell {

// The paths of such files in `folder` now, in name order.
std::vector<std::string> FilesOnlyARunWrites(const std::string& folder);

}  // namespace vantorell
