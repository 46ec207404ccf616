/*
 * Parses reply bytes into a RapidJSON document and reads typed values out of it, throwing a
 * DecodingError that carries the key path when something does not fit. A JsonNode is only a
 * pointer into the document plus its path, so the document must outlive each node taken from it.
 * Lookups build child nodes with longer paths, and the typed readers end in typeMismatch when the
 * value has another type or is out of range.
 */
#include "VantorellMenu/Utilities/JsonDecoding.h"

#include <cmath>

#include <rapidjson/error/en.h>

#include "shared/json/json_parse.h"

namespace vantorell::menu {
namespace {

const char* KindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::valueNotFound: return "valueNotFound";
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "decodingError";
}

std::string Found(const rapidjson::Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return "a boolean";
  if (v.IsString()) return "a string";
  if (v.IsArray()) return "an array";
  if (v.IsObject()) return "an object";
  // Signed is tried first, so the unsigned branch sees only integers above the Int64 maximum; what
  // is left for IsNumber is held as a double.
  if (v.IsInt64()) return "the number " + std::to_string(v.GetInt64());
  if (v.IsUint64()) return "the number " + std::to_string(v.GetUint64());
  if (v.IsNumber()) {
    char buf[64];
    // Seventeen significant digits are enough to tell any two doubles apart.
    snprintf(buf, sizeof buf, "the number %.17g", v.GetDouble());
    return buf;
  }
  return "an unknown value";
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath, std::string description)
    : kind_(kind), codingPath_(std::move(codingPath)), description_(std::move(description)) {
  // Built from the members because the parameters have been moved from. The text is stored because
  // what() returns a pointer into it.
  text_ = std::string(KindName(kind_)) + ": " + description_;
  if (!codingPath_.empty()) text_ += " (at \"" + codingPath_ + "\")";
}

// Here what() gives the description alone, so a caller that wants the path must read codingPath().
EncodingError::EncodingError(std::string description, std::string codingPath)
    : description_(std::move(description)), codingPath_(std::move(codingPath)) {}

// The encoding flag makes malformed UTF-8 a parse error, and full precision keeps doubles
// correctly rounded. The path is empty because no key has been reached yet.
rapidjson::Document ParseJsonDocument(std::string_view bytes) {
  rapidjson::Document doc;
  const json::ParseOutcome parsed =
      json::ParseJson<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(doc, bytes);
  if (!parsed) {
    // Decoding walks the document recursively, so nesting is refused here.
    const std::string why = parsed.too_deep ? parsed.error
                                            : std::string(rapidjson::GetParseError_En(parsed.code)) + " at offset " +
                                                  std::to_string(parsed.offset);
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The given data was not valid JSON: " + why);
  }
  return doc;
}

// Null is reported as valueNotFound, not typeMismatch, whichever reader called. It never returns,
// which is why the readers can end with this call and no return statement.
void JsonNode::typeMismatch(std::string_view expected) const {
  if (value_->IsNull()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, path_,
                        "Expected " + std::string(expected) + " value but found null instead");
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, path_,
                      "Expected " + std::string(expected) + " but found " + Found(*value_) + " instead");
}

int64_t JsonNode::asInt64() const {
  const rapidjson::Value& v = *value_;
  if (v.IsInt64()) return v.GetInt64();
  // An integral number written with a fraction or exponent (1.0, 1e2) still
  // names an integer; a real fraction never does.
  if (v.IsDouble()) {
    double d = v.GetDouble();
    // The upper bound is exclusive: 2^63 is exact as a double but one more than Int64 can hold,
    // while -2^63 fits. The range test must come before the cast, which is undefined for values
    // out of range. 1e2 gives 100; 1.5 is refused.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  typeMismatch("Int64");
}

uint64_t JsonNode::asUInt64() const {
  const rapidjson::Value& v = *value_;
  if (v.IsUint64()) return v.GetUint64();
  if (v.IsDouble()) {
    double d = v.GetDouble();
    // Exclusive again, at 2^64. An integer literal too large for 64 bits is parsed as a double and
    // is turned away here.
    if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d < 18446744073709551616.0) {
      return static_cast<uint64_t>(d);
    }
  }
  typeMismatch("UInt64");
}

uint32_t JsonNode::asUInt32() const {
  const rapidjson::Value& v = *value_;
  if (v.IsUint()) return v.GetUint();
  if (v.IsDouble()) {
    double d = v.GetDouble();
    // Inclusive here, because 4294967295 is exact as a double.
    if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d <= 4294967295.0) return static_cast<uint32_t>(d);
  }
  typeMismatch("UInt32");
}

bool JsonNode::asBool() const {
  if (value_->IsBool()) return value_->GetBool();
  typeMismatch("Bool");
}

std::string JsonNode::asString() const {
  if (value_->IsString()) return std::string(value_->GetString(), value_->GetStringLength());
  typeMismatch("String");
}

void JsonNode::requireObject() const {
  if (!value_->IsObject()) typeMismatch("a dictionary");
}

// Element paths add the index without a dot: the third element of "entries" is "entries[2]".
std::vector<JsonNode> JsonNode::elements() const {
  if (!value_->IsArray()) typeMismatch("an array");
  std::vector<JsonNode> out;
  out.reserve(value_->Size());
  size_t i = 0;
  for (const auto& e : value_->GetArray()) {
    out.emplace_back(e, path_ + "[" + std::to_string(i++) + "]");
  }
  return out;
}

// A repeated key is listed once per occurrence, in document order; the map decoder then keeps the
// last one.
std::vector<std::pair<std::string, JsonNode>> JsonNode::members() const {
  requireObject();
  std::vector<std::pair<std::string, JsonNode>> out;
  for (const auto& m : value_->GetObject()) {
    std::string key(m.name.GetString(), m.name.GetStringLength());
    out.emplace_back(key, JsonNode(m.value, childPath(key)));
  }
  return out;
}

// At the top level the path is the key alone, so no path starts with a dot.
std::string JsonNode::childPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

bool JsonNode::has(std::string_view key) const {
  return member(key).has_value();
}

// Throws when this node is not an object, so "no value" always means that the key is missing. The
// lookup key borrows the caller's characters for the length of the call.
std::optional<JsonNode> JsonNode::member(std::string_view key) const {
  requireObject();
  auto it = value_->FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  if (it == value_->MemberEnd()) return std::nullopt;
  return JsonNode(it->value, childPath(key));
}

// The two failures stay distinct: a missing key and a null each have their own kind, and both name
// the full path of the key.
JsonNode JsonNode::required(std::string_view key) const {
  auto m = member(key);
  if (!m) {
    throw DecodingError(DecodingError::Kind::keyNotFound, childPath(key),
                        "No value associated with key \"" + std::string(key) + "\"");
  }
  if (m->isNull()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, m->path(),
                        "Expected a value for key \"" + std::string(key) + "\" but found null instead");
  }
  return *m;
}

}  // namespace vantorell::menu
