// Reading the daemon's JSON replies in tests: a parsed document (a text that
// does not parse gives one that is no object), a string member and an array
// of strings, each empty when absent or of another type. Header only.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace testsupport {

inline rapidjson::Document ParseJsonText(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  return d;
}

inline std::string TextOf(const rapidjson::Value& value, const char* key) {
  if (!value.IsObject()) return std::string();
  auto it = value.FindMember(key);
  return it != value.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
}

inline std::vector<std::string> NamesOf(const rapidjson::Value& value, const char* key) {
  std::vector<std::string> names;
  if (!value.IsObject()) return names;
  auto it = value.FindMember(key);
  if (it == value.MemberEnd() || !it->value.IsArray()) return names;
  for (const auto& name : it->value.GetArray()) {
    if (name.IsString()) names.push_back(name.GetString());
  }
  return names;
}

}  // namespace testsupport
