// Reader of one network rule from an already parsed JSON value, for callers
// that hold a RapidJSON document (the local policy reader and the
// organisation's network policy). Including it needs RapidJSON's headers.
#pragma once

#include <string>

#include <rapidjson/document.h>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

// Fails with the first bad member ("network_rule missing or invalid 'id'",
// "network_rule destination: ..."); `source` is set to local on entry.
bool ParseNetworkRule(const rapidjson::Value& value, NetworkRule& rule, std::string& error);

}  // namespace vantorell::applist
