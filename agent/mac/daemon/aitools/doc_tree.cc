/*
 * Parses JSON text into a shared read-only tree and looks values up in it by member name. The
 * typed accessors go through MemberPath, which calls Member once per name, so a missing member, a
 * wrong type and a null document all end in an empty result. Returned JsonValue pointers point
 * into the document, so its DocPtr must be held while they are used.
 */
#include "daemon/aitools/doc_tree.h"

#include <limits>

#include "shared/json/json_parse.h"

namespace vantorell::aitools {

DocPtr ParseJsonObject(std::string_view text, JsonDialect dialect) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto doc = std::make_shared<JsonDoc>();
  constexpr unsigned kStrict = rapidjson::kParseValidateEncodingFlag;
  constexpr unsigned kLenient = kStrict | rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag;
  // Tool settings are only ever looked up member by member, never walked
  // recursively, so any nesting the iterative parser can build is accepted.
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kKept;
  options.max_depth = std::numeric_limits<size_t>::max();
  const bool parsed = dialect == JsonDialect::lenient ? json::ParseJson<kLenient>(*doc, text, options).ok
                                                      : json::ParseJson<kStrict>(*doc, text, options).ok;
  if (!parsed || !doc->IsObject()) return nullptr;
  return doc;
}

uint64_t TreeBytes(const JsonDoc& doc) {
  // GetAllocator has no const form, hence the cast; only the size is read.
  return static_cast<uint64_t>(const_cast<JsonDoc&>(doc).GetAllocator().Size());
}

const JsonValue* Member(const JsonValue* value, std::string_view name) {
  if (!value || !value->IsObject() || value->MemberCount() == 0) return nullptr;
  const JsonValue* found = nullptr;
  for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
    if (!it->name.IsString()) continue;
    // There is no early exit, so the last match wins: {"a":1,"a":2} gives 2. Comparing with the
    // stored length keeps names with an embedded NUL distinct.
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == name) found = &it->value;
  }
  return found;
}

const JsonValue* MemberPath(const JsonValue* value, std::initializer_list<std::string_view> names) {
  const JsonValue* cur = value;
  for (auto n : names) {
    // Repeated objects are not merged: in {"a":{"b":1},"a":{}} the path a, b finds nothing. An
    // empty path returns the starting value.
    cur = Member(cur, n);
    if (!cur) return nullptr;
  }
  return cur;
}

std::string ToString(const JsonValue& v) {
  return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

std::optional<std::string> StringAt(const JsonValue* value, std::initializer_list<std::string_view> names) {
  const JsonValue* v = MemberPath(value, names);
  if (!v || !v->IsString()) return std::nullopt;
  return ToString(*v);
}

std::optional<bool> BoolAt(const JsonValue* value, std::initializer_list<std::string_view> names) {
  const JsonValue* v = MemberPath(value, names);
  // No conversion is made, so the string "true" counts as unset.
  if (!v || !v->IsBool()) return std::nullopt;
  return v->GetBool();
}

std::vector<std::string> StringsAt(const JsonValue* value, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  const JsonValue* v = MemberPath(value, names);
  // A bare string is not taken as a list of one; it gives an empty result.
  if (!v || !v->IsArray()) return out;
  for (const auto& e : v->GetArray())
    if (e.IsString()) out.push_back(ToString(e));
  return out;
}

}  // namespace vantorell::aitools
