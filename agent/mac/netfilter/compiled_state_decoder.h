// Decodes the compiled network state payload. Only bytes that are not a JSON
// object, or nest deeper than any state the daemon compiles, fail;
// ill-formed parts inside are dropped or defaulted. A document holding
// "withheld" is the daemon's blocking stand-in (StateKind::kWithheld) with
// its reason, its AI tools' names ("tools") and its watched processes;
// every other one holds the daemon's rules (StateKind::kRules).
#pragma once

#include <optional>
#include <string_view>

#include "netfilter/compiled_rule_model.h"

namespace vantorell::netfilter {

std::optional<CompiledState> DecodeCompiledState(std::string_view payload);

}  // namespace vantorell::netfilter
