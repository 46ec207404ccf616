// Whether two reads of the saved policy hold the same rules: equal in every
// list and flag, whatever their document version and the destinations'
// identities (which are the editor's own, new on every read). A save built
// on one read may go over the other only when they match, so no rule stored
// in between is replaced unseen.
#pragma once

#include "VantorellMenu/Models/LocalPolicy.h"

namespace vantorell::menu {

bool SameStoredRules(const LocalPolicy& a, const LocalPolicy& b);

}  // namespace vantorell::menu
