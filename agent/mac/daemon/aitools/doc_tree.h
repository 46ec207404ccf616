// One document tree for every configuration syntax the scanner reads (JSON,
// JSON with comments, TOML, property lists), the bounded parsers that build
// it and the read-only accessors everything else looks through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace vantorell::aitools {

using JsonValue = rapidjson::Value;
using JsonDoc = rapidjson::Document;
using DocPtr = std::shared_ptr<const JsonDoc>;

enum class JsonDialect : int32_t { strict = 0, lenient = 1 };

// Nesting levels a property list may have; the root dictionary is level 1.
inline constexpr int kPlistMaxDepth = 32;
inline constexpr int kTomlMaxDotsPerLine = 64;

DocPtr ParseJsonObject(std::string_view text, JsonDialect dialect);
bool TomlLinesWithinDotLimit(std::string_view text);
DocPtr ParseTomlObject(std::string_view text);
DocPtr PlistToJson(std::string_view bytes);

// Bytes used in the document's memory pool.
uint64_t TreeBytes(const JsonDoc& doc);

// Of repeated member names the last counts.
const JsonValue* Member(const JsonValue* value, std::string_view name);
const JsonValue* MemberPath(const JsonValue* value, std::initializer_list<std::string_view> names);
std::string ToString(const JsonValue& string_value);
std::optional<std::string> StringAt(const JsonValue* value, std::initializer_list<std::string_view> names);
std::optional<bool> BoolAt(const JsonValue* value, std::initializer_list<std::string_view> names);
std::vector<std::string> StringsAt(const JsonValue* value, std::initializer_list<std::string_view> names);

inline const JsonValue* Root(const DocPtr& d) { return d ? static_cast<const JsonValue*>(d.get()) : nullptr; }

}  // namespace vantorell::aitools
