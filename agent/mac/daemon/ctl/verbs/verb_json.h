// Small helpers the verb handlers share for reading requests and writing
// replies.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::ctl {

// Parses a request body (a leading UTF-8 byte-order mark is skipped);
// true only for a JSON object.
inline bool ParseObject(const std::string& body, rapidjson::Document& doc) {
  return json::ParseJson(doc, body, {.byte_order_mark = json::ByteOrderMark::kSkippedFirst}) && doc.IsObject();
}

// Compact JSON text of a value.
inline std::string ToJsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// {"ok":false,"code":<code>,"error":<message>}
inline std::string ErrorReply(const std::string& code, const std::string& message) {
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(false).Key("code").String(code).Key("error").String(message).EndObject();
  return w.Take();
}

}  // namespace vantorell::ctl
