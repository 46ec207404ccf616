// The rule catalogue document and its parser.
//
// The catalogue comes from the network: a repeated key anywhere, or nesting
// deeper than 32 levels, refuses it while it is read (iteratively, so no
// text can exhaust the stack). The catalogue is taken or refused whole; only
// a group for a newer client is dropped, silently.
#pragma once

#include <string>

#include "daemon/rule_library/rule_library_model.h"

namespace vantorell::rule_library {

inline constexpr size_t kCatalogMaxNesting = 32;

// True with `catalog` replaced; false with a one-line `error` and `catalog`
// untouched. Both hooks must be set.
bool ParseCatalog(const std::string& text, const PlatformHooks& hooks, Catalog& catalog, std::string& error);

}  // namespace vantorell::rule_library
