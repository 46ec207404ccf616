// The daemon's small stateless helpers, in one include.
#pragma once

#include "daemon/core/atomic_write.h"
#include "daemon/core/base64.h"
#include "daemon/core/json_duplicate_keys.h"
#include "daemon/core/seg_glob.h"
#include "daemon/core/sha256.h"
#include "daemon/core/time_format.h"
#include "daemon/core/uuid.h"
#include "daemon/core/wildcard_match.h"
