/*
 * Turns parsed JSON into a value tree that owns its data, and writes it back. Parsing builds a
 * rapidjson document and copies it out recursively; from then on the variant's index, read as a
 * kind, steers both writing and comparison.
 */
#include "VantorellMenu/Models/JSONValue.h"

#include "shared/json/json_text.h"

namespace vantorell::menu {

// The case numbers are positions in Storage, so reordering its alternatives means renumbering
// here. Kind cannot be cast from the index: null is index 0 but the last enumerator.
JSONValue::Kind JSONValue::kind() const {
  switch (v_.index()) {
    case 1: return Kind::boolean;
    case 2: return Kind::integer;
    case 3: return Kind::floating;
    case 4: return Kind::string;
    case 5: return Kind::array;
    case 6: return Kind::object;
    default: return Kind::null;
  }
}

JSONValue JSONValue::decode(const JsonNode& node) {
  const rapidjson::Value& v = node.value();
  if (v.IsNull()) return null();
  if (v.IsBool()) return boolean(v.GetBool());
  // Must come before IsNumber, which also accepts integers: 5 stays an integer, while
  // 9223372036854775808, one past the signed 64-bit range, falls through to a double.
  if (v.IsInt64()) return integer(v.GetInt64());
  if (v.IsNumber()) return floating(v.GetDouble());
  if (v.IsString()) return string(node.asString());
  if (v.IsArray()) {
    Array a;
    for (const JsonNode& e : node.elements()) a.push_back(decode(e));
    return array(std::move(a));
  }
  if (v.IsObject()) {
    Object o;
    // Should a key come up twice, the later member replaces the earlier.
    for (auto& [k, m] : node.members()) o.insert_or_assign(k, decode(m));
    return object(std::move(o));
  }
  throw DecodingError(DecodingError::Kind::dataCorrupted, node.path(), "Unrecognized JSON value");
}

JSONValue JSONValue::parse(std::string_view text) {
  rapidjson::Document doc = ParseJsonDocument(text);
  return decode(JsonNode(doc, ""));
}

void JSONValue::encode(json::JsonWriter& w) const {
  switch (kind()) {
    case Kind::null: w.Null(); break;
    case Kind::boolean: w.Bool(boolValue()); break;
    case Kind::integer: w.Int(intValue()); break;
    case Kind::floating: w.Double(doubleValue()); break;
    case Kind::string: w.String(stringValue()); break;
    case Kind::array:
      w.BeginArray();
      for (const JSONValue& e : arrayValue()) e.encode(w);
      w.EndArray();
      break;
    case Kind::object:
      w.BeginObject();
      // The map iterates in key order, so {"b":1,"a":2} is written as {"a":2,"b":1}.
      for (const auto& [k, e] : objectValue()) {
        w.Key(k);
        e.encode(w);
      }
      w.EndObject();
      break;
  }
}

std::string JSONValue::toJson() const {
  json::JsonWriter w;
  encode(w);
  return w.Take();
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  // Equal kinds are a precondition for the getters below: std::get throws on the wrong
  // alternative.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JSONValue::Kind::null: return true;
    case JSONValue::Kind::boolean: return a.boolValue() == b.boolValue();
    case JSONValue::Kind::integer: return a.intValue() == b.intValue();
    case JSONValue::Kind::floating: return a.doubleValue() == b.doubleValue();
    case JSONValue::Kind::string: return a.stringValue() == b.stringValue();
    case JSONValue::Kind::array: return a.arrayValue() == b.arrayValue();
    case JSONValue::Kind::object: return a.objectValue() == b.objectValue();
  }
  return false;
}

}  // namespace vantorell::menu
