/*
 * Reads and writes one agent entry of the policy document. Reading is strict about the names and
 * the identity's two ids but falls back to true for the enabled flag, so an entry that lacked the
 * flag is written back with an explicit true.
 */
#include "VantorellMenu/Models/LocalAgent.h"

#include "VantorellMenu/Utilities/UnicodeText.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {

LocalAgent::MacosIdentity LocalAgent::MacosIdentity::decode(const JsonNode& node) {
  node.requireObject();
  MacosIdentity id;
  id.teamId = node.req<std::string>("team_id");
  id.signingId = node.req<std::string>("signing_id");
  return id;
}

void LocalAgent::MacosIdentity::encode(json::JsonWriter& w) const {
  w.BeginObject().Key("team_id").String(teamId).Key("signing_id").String(signingId).EndObject();
}

std::string LocalAgent::id() const {
  return UnicodeLowercase(name);
}

LocalAgent LocalAgent::decode(const JsonNode& node) {
  node.requireObject();
  LocalAgent a;
  a.name = node.req<std::string>("name");
  a.displayName = node.opt<std::string>("display_name");
  a.enabled = node.tol<bool>("enabled").value_or(true);
  a.macos = node.opt<MacosIdentity>("macos");
  return a;
}

void LocalAgent::encode(json::JsonWriter& w) const {
  w.BeginObject();
  w.Key("name").String(name);
  // Unset optional fields are left out altogether, not written as null.
  if (displayName) w.Key("display_name").String(*displayName);
  w.Key("enabled").Bool(enabled);
  if (macos) {
    w.Key("macos");
    macos->encode(w);
  }
  // A constant, since decode keeps no source to write back.
  w.Key("source").String("local");
  w.EndObject();
}

}  // namespace vantorell::menu
