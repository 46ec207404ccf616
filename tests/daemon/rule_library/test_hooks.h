// Platform hooks for tests of the neutral library: a client of version
// 1.3.0 and a rule parser that keeps the rule's text as it is.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "daemon/rule_library/rule_library_model.h"

namespace rltest {

inline vantorell::rule_library::PlatformHooks Hooks() {
  vantorell::rule_library::PlatformHooks hooks;
  hooks.min_version_ok = [](const std::string& v) { return v <= std::string("1.3.0"); };
  hooks.parse_rule = [](vantorell::rule_library::ListKind, const std::string& text, vantorell::rule_library::Rule& out,
                        std::string& error) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasMember("path") && std::string(doc["path"].GetString()) == "refuse") {
      error = "E_RULE_INVALID: bad path";
      return false;
    }
    out.id = doc["id"].GetString();
    out.json = text;
    out.content_key = vantorell::rule_library::ContentKey(text);
    out.enabled = !doc.HasMember("enabled") || doc["enabled"].GetBool();
    return true;
  };
  return hooks;
}

// A deny file rule; with `group`, tagged as that library group's.
inline vantorell::rule_library::Rule MakeRule(const std::string& id, const std::string& path, bool enabled = true,
                                              const std::string& group = std::string()) {
  vantorell::rule_library::Rule rule;
  rule.id = id;
  rule.json = R"({"id":")" + id + R"(","path":")" + path + R"(","action":"deny","enabled":)" +
              (enabled ? "true" : "false") + (group.empty() ? "" : R"(,"vendor_group":")" + group + "\"") + "}";
  rule.content_key = vantorell::rule_library::ContentKey(rule.json);
  rule.enabled = enabled;
  return rule;
}

}  // namespace rltest
