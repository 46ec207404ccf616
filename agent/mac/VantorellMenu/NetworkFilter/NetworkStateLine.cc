/*
 * Parses one line as JSON and checks its shape step by step, returning at the first mismatch a
 * clause the relay puts in its log.
 */
#include "VantorellMenu/NetworkFilter/NetworkStateLine.h"

#include <rapidjson/document.h>

#include "shared/json/json_parse.h"

namespace vantorell::menu {

std::optional<std::string> NetworkStateLineFault(std::string_view line) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, line) || !doc.IsObject()) return "it is not a JSON object";
  // Tested before "ok", so {"ok":false,"error":"busy"} is reported as "it is an error reply: busy"
  // and keeps the daemon's text.
  if (const auto error = doc.FindMember("error"); error != doc.MemberEnd()) {
    std::string why = "it is an error reply";
    if (error->value.IsString()) why += std::string(": ") + error->value.GetString();
    return why;
  }
  if (doc.HasMember("ok")) return "it is a reply";
  const auto version = doc.FindMember("version");
  if (version == doc.MemberEnd() || !version->value.IsUint64()) return "it has no version";
  const auto rules = doc.FindMember("rules");
  if (rules == doc.MemberEnd() || !rules->value.IsArray()) return "it has no rules";
  return std::nullopt;
}

}  // namespace vantorell::menu
