// The daemon's small stateless helpers, in one include. Helpers every
// deliverable uses (atomic write, base64, UUID, UTC time text) live in
// agent/mac/shared/.
#pragma once

#include "daemon/core/base/json_duplicate_keys.h"
#include "daemon/core/base/seg_glob.h"
#include "daemon/core/base/sha256.h"
#include "daemon/core/base/wildcard_match.h"
