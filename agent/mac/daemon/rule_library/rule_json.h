// The rule library's own small JSON helpers over RapidJSON: every rule text
// is read with the shared iterative parser and written back compactly with
// one writer, so that the same rule always gives the same text.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

namespace vantorell::rule_library {

// Parses one JSON value (a leading byte-order mark and white space around it
// allowed). False when the text does not parse.
bool ParseRuleJson(std::string_view text, rapidjson::Document& doc);
// The value as compact JSON, members in their order.
std::string WriteCompact(const rapidjson::Value& value);
// Sets "enabled" on an object: in place when present, else appended last.
void SetEnabledMember(rapidjson::Value& object, bool enabled, rapidjson::Document::AllocatorType& allocator);

}  // namespace vantorell::rule_library
