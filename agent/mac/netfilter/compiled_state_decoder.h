// Decodes the compiled network state payload. Only bytes that are not a JSON
// object, or nest deeper than any state the daemon compiles, fail;
// ill-formed parts inside are dropped or defaulted.
#pragma once

#include <optional>
#include <string_view>

#include "netfilter/compiled_rule_model.h"

namespace vantorell::netfilter {

std::optional<CompiledState> DecodeCompiledState(std::string_view payload);

}  // namespace vantorell::netfilter
