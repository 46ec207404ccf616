// Typed decoding of daemon replies over RapidJSON.
//
// Records decode from a `JsonNode` (a value together with its key path) with
// three kinds of readers:
//   req<T>(key)  the key must be present, not null, and of type T;
//   opt<T>(key)  a missing key or null gives no value, a wrong type fails;
//   tol<T>(key)  any problem at all gives no value.
// Integers are strict: a number with a fraction part is a type mismatch, an
// unsigned field refuses negatives, and out-of-range values never wrap.
// Failures are `DecodingError`s whose text names the key path
// ("agent_settings.event_batch_size", "entries[2].pid").
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace vantorell::menu {

class DecodingError : public std::exception {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::string codingPath, std::string description);

  Kind kind() const { return kind_; }
  const std::string& codingPath() const { return codingPath_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string codingPath_;
  std::string description_;
  std::string text_;
};

// Failure to build a request: a value the wire format cannot carry.
class EncodingError : public std::exception {
 public:
  EncodingError(std::string description, std::string codingPath = {});
  const std::string& description() const { return description_; }
  const std::string& codingPath() const { return codingPath_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
  std::string codingPath_;
};

// Parses one JSON document (the bytes must be valid UTF-8). Throws a
// dataCorrupted DecodingError when the text is not JSON.
rapidjson::Document ParseJsonDocument(std::string_view bytes);

class JsonNode;

template <class T>
struct JsonDecode {
  static T decode(const JsonNode& node) { return T::decode(node); }
};

class JsonNode {
 public:
  JsonNode(const rapidjson::Value& value, std::string path) : value_(&value), path_(std::move(path)) {}

  const rapidjson::Value& value() const { return *value_; }
  const std::string& path() const { return path_; }
  bool isNull() const { return value_->IsNull(); }
  bool isObject() const { return value_->IsObject(); }

  int64_t asInt64() const;
  uint64_t asUInt64() const;
  uint32_t asUInt32() const;
  bool asBool() const;
  std::string asString() const;

  // Throws typeMismatch unless this is an object (or an array).
  void requireObject() const;
  std::vector<JsonNode> elements() const;
  std::vector<std::pair<std::string, JsonNode>> members() const;

  bool has(std::string_view key) const;
  // The member, also when it is null; no value when the key is missing.
  std::optional<JsonNode> member(std::string_view key) const;
  // The member; keyNotFound when missing, valueNotFound when null.
  JsonNode required(std::string_view key) const;

  template <class T>
  T as() const {
    return JsonDecode<T>::decode(*this);
  }
  template <class T>
  T req(std::string_view key) const {
    return required(key).as<T>();
  }
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    auto m = member(key);
    if (!m || m->isNull()) return std::nullopt;
    return m->as<T>();
  }
  template <class T>
  std::optional<T> tol(std::string_view key) const {
    try {
      return opt<T>(key);
    } catch (const DecodingError&) {
      return std::nullopt;
    }
  }

  [[noreturn]] void typeMismatch(std::string_view expected) const;

 private:
  std::string childPath(std::string_view key) const;

  const rapidjson::Value* value_;
  std::string path_;
};

template <>
struct JsonDecode<int64_t> {
  static int64_t decode(const JsonNode& n) { return n.asInt64(); }
};
template <>
struct JsonDecode<uint64_t> {
  static uint64_t decode(const JsonNode& n) { return n.asUInt64(); }
};
template <>
struct JsonDecode<uint32_t> {
  static uint32_t decode(const JsonNode& n) { return n.asUInt32(); }
};
template <>
struct JsonDecode<bool> {
  static bool decode(const JsonNode& n) { return n.asBool(); }
};
template <>
struct JsonDecode<std::string> {
  static std::string decode(const JsonNode& n) { return n.asString(); }
};
template <class T>
struct JsonDecode<std::vector<T>> {
  static std::vector<T> decode(const JsonNode& n) {
    std::vector<T> out;
    for (const JsonNode& e : n.elements()) out.push_back(e.as<T>());
    return out;
  }
};
template <class T>
struct JsonDecode<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const JsonNode& n) {
    std::map<std::string, T> out;
    for (auto& [k, v] : n.members()) out.insert_or_assign(k, v.template as<T>());
    return out;
  }
};

// Decodes a whole reply into T (T::decode on the top-level value).
template <class T>
T DecodeReply(std::string_view bytes) {
  rapidjson::Document doc = ParseJsonDocument(bytes);
  return JsonNode(doc, "").as<T>();
}

}  // namespace vantorell::menu
