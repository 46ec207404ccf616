// The daemon's small stateless helpers, in one include. Helpers every
// deliverable uses (atomic write, base64, UUID, UTC time text) live in
// agent/mac/shared/.
#pragma once

#include "daemon/core/json_duplicate_keys.h"
#include "daemon/core/seg_glob.h"
#include "daemon/core/sha256.h"
#include "daemon/core/wildcard_match.h"
