// Decodes the compiled network state payload. Only bytes that are not a JSON
// object, or nest deeper than any state the daemon compiles, fail;
// ill-formed parts inside are dropped or defaulted. A document holding
// "withheld" is the daemon's blocking stand-in (StateKind::kWithheld) with
// its reason; every other one holds the daemon's rules (StateKind::kRules).
// Both carry the AI tools' names ("tools") and the watched processes.
#pragma once

#include <optional>
#include <string_view>

#include "netfilter/compiled_rule_model.h"

namespace vantorell::netfilter {

// None when the payload does not read, or when reading it would lose a deny
// (a deny rule, or one whose action does not read, that does not decode
// whole, or a rule list that is not one): `error`, when given, says which
// rule (empty when the payload is no JSON object).
// An allow's destination that does not decode is left out (the allow is
// narrower, never wider).
std::optional<CompiledState> DecodeCompiledState(std::string_view payload, std::string* error = nullptr);

// What the filter remembers of the last state it decoded
// (attribution_memory.h): {"version":N,"tools":[..],"watchRoots":[..],
// "watchAppList":[..]} in the state's own forms, read as a state the filter
// has not decoded (StateKind::kNotDecoded: no rules, every flow of an AI
// tool blocked) that knows the tools by those names and processes. None
// when the text is not such a document: not a JSON object, or a part
// missing or of another type.
std::optional<CompiledState> DecodeRememberedAttribution(std::string_view text);

}  // namespace vantorell::netfilter
