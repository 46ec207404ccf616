// Sentences of the policy tools that depend on counts or versions: the
// external-change banner, the live-changes subtitle and the templates
// picker's draft notice.
#pragma once

#include <cstdint>
#include <string>

#include "VantorellMenu/Models/ExternalChangeAdvisory.h"

namespace vantorell::menu {

// "Saved policy changed externally — v7 → v9 (1 change). Choose Keep editing
// to save your edits in its place."
std::string ExternalChangeMessage(const ExternalChangeAdvisory& advisory);
// "v7 → v9. Choose Keep editing to save your draft in its place."
std::string LiveChangesSubtitle(int64_t baselineVersion, int64_t liveVersion);
// "You have 3 unsaved changes in your draft. Template rules will be added to
// it; your existing rules are preserved."
std::string TemplateDraftNotice(int64_t pendingChanges);

}  // namespace vantorell::menu
