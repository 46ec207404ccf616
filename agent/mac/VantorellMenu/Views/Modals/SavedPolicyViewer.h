// A rule tab's "View JSON": the saved policy as the Orvane service sent it
// (unsaved edits are no part of what is stored), or, for rules not read,
// only why; never any document in their place. A viewer left open follows
// the saved policy, so a save made elsewhere shows in it at once.
#pragma once

#include <functional>

#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"

namespace vantorell::menu {

JsonViewerDialog* NewSavedPolicyViewer(const HeldPolicy::Viewer& saved, std::function<void()> onClose,
                                       QWidget* parent);

// Shows what is saved now in an open viewer.
void FollowSavedPolicy(JsonViewerDialog& viewer, const HeldPolicy::Viewer& saved);

}  // namespace vantorell::menu
