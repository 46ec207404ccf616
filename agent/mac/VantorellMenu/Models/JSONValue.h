// Any JSON value, held without interpretation: data the daemon hands out and
// expects back unchanged (a pickable process's selection handle).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

class JSONValue {
 public:
  enum class Kind { boolean, integer, floating, string, array, object, null };
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;  // member order is not kept

  JSONValue() : v_(std::monostate{}) {}
  static JSONValue null() { return JSONValue(); }
  static JSONValue boolean(bool b) { return JSONValue(Storage(b)); }
  static JSONValue integer(int64_t i) { return JSONValue(Storage(i)); }
  static JSONValue floating(double d) { return JSONValue(Storage(d)); }
  static JSONValue string(std::string s) { return JSONValue(Storage(std::move(s))); }
  static JSONValue array(Array a) { return JSONValue(Storage(std::make_shared<const Array>(std::move(a)))); }
  static JSONValue object(Object o) { return JSONValue(Storage(std::make_shared<const Object>(std::move(o)))); }

  Kind kind() const;
  bool boolValue() const { return std::get<bool>(v_); }
  int64_t intValue() const { return std::get<int64_t>(v_); }
  double doubleValue() const { return std::get<double>(v_); }
  const std::string& stringValue() const { return std::get<std::string>(v_); }
  const Array& arrayValue() const { return *std::get<std::shared_ptr<const Array>>(v_); }
  const Object& objectValue() const { return *std::get<std::shared_ptr<const Object>>(v_); }

  // null, bool, integer (fits signed 64 bits), any other number as double,
  // string, array, object, in that order.
  static JSONValue decode(const JsonNode& node);
  static JSONValue parse(std::string_view text);  // throws DecodingError
  void encode(json::JsonWriter& w) const;
  std::string toJson() const;

  // Different kinds are never equal (integer 1 differs from double 1.0);
  // objects compare by key set and values, whatever the member order.
  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string,
                               std::shared_ptr<const Array>, std::shared_ptr<const Object>>;
  explicit JSONValue(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

}  // namespace vantorell::menu
