/*
 * Decides whether a parsed JSON reply is a refusal and, if so, copies its details into a
 * DaemonRefusal. The raw-text entry parses first and hands the document to the same classifier, so
 * both paths judge a reply alike. A member of the wrong JSON type is treated as absent, so a
 * malformed extra never hides the refusal itself.
 */
#include "VantorellMenu/CtlClient/DaemonRefusal.h"

#include "shared/json/json_parse.h"

namespace vantorell::menu {

std::optional<DaemonRefusal> DaemonRefusal::of(const rapidjson::Value& reply) {
  if (!reply.IsObject()) return std::nullopt;
  auto error = reply.FindMember("error");
  auto ok = reply.FindMember("ok");
  // "error" counts by presence alone, so {"error":null} is a refusal whose sentence becomes
  // "request failed". "ok" counts only when it is the JSON value false.
  const bool failed =
      error != reply.MemberEnd() || (ok != reply.MemberEnd() && ok->value.IsBool() && !ok->value.GetBool());
  if (!failed) return std::nullopt;
  auto text = [&reply](const char* key) -> std::string {
    auto it = reply.FindMember(key);
    if (it == reply.MemberEnd() || !it->value.IsString()) return {};
    // The explicit length keeps any text behind an embedded NUL, which the check on
    // kept_aside_prefix below relies on.
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  DaemonRefusal r;
  r.code = text("code");
  r.sentence = text("error");
  if (r.sentence.empty()) r.sentence = r.code.empty() ? "request failed" : r.code;
  auto version = reply.FindMember("version");
  if (version != reply.MemberEnd() && version->value.IsInt64()) r.version = version->value.GetInt64();
  if (std::string digest = text("policy_digest"); !digest.empty()) r.policyDigest = std::move(digest);
  if (std::string kept = text("kept_aside_prefix"); !kept.empty() && kept.find('\0') == std::string::npos) {
    r.keptAsidePrefix = std::move(kept);
  }
  return r;
}

std::optional<DaemonRefusal> DaemonRefusal::read(std::string_view text) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text)) return std::nullopt;
  return of(doc);
}

}  // namespace vantorell::menu
