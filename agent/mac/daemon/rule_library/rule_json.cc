/*
 * Thin wrappers that turn rule text into a RapidJSON document, change its "enabled" flag and write
 * it back as text.
 */
#include "daemon/rule_library/rule_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shared/json/json_parse.h"

namespace vantorell::rule_library {

bool ParseRuleJson(std::string_view text, rapidjson::Document& doc) {
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kSkippedFirst;
  return json::ParseJson(doc, text, options).ok;
}

std::string WriteCompact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// `object` must be a JSON object, and `allocator` the one its members were allocated with.
void SetEnabledMember(rapidjson::Value& object, bool enabled, rapidjson::Document::AllocatorType& allocator) {
  auto it = object.FindMember("enabled");
  if (it != object.MemberEnd()) {
    // Replaces a value of whatever type and keeps the member's position, so the written order
    // stays the same.
    it->value.SetBool(enabled);
  } else {
    object.AddMember("enabled", rapidjson::Value(enabled), allocator);
  }
}

}  // namespace vantorell::rule_library
