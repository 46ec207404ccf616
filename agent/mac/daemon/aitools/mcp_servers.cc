/*
 * Turns the MCP server tables of three tools into server records, noting for each whether a
 * literal secret sits in its configuration. Each parser hands Walk a callback that type-checks one
 * entry through the Opt readers, settles its transport and builds the record with MakeServer, or
 * counts the entry as invalid and moves on. Secrets are looked for in the raw command,
 * environment, headers and URL while these are still at hand, since the record keeps just the
 * resulting flag. AddParsedServers then moves the records into the scan result.
 */
#include "daemon/aitools/mcp_servers.h"

#include <algorithm>

#include "daemon/aitools/secret_shapes.h"

namespace vantorell::aitools {
namespace {

std::string_view Name(const JsonValue& v) { return std::string_view(v.GetString(), v.GetStringLength()); }

// The secret check has to happen here, because the environment is not passed on and
// ClassifyCommand reduces the command and arguments to a source.
Server CommandServer(const Unit& unit, std::string name, const std::string& command,
                     const std::vector<std::string>& args, const StringPairs& env, bool enabled) {
  bool secret = EnvHasSecret(env) || ArgvCarriesSecret(command, args);
  return MakeServer(unit, std::move(name), Transport::stdio, ClassifyCommand(command, args), enabled, secret);
}

// Walks the table members in order, at most kMaxServerTableMembers of them.
template <typename Fn>
ParsedServers Walk(const JsonValue* table, Fn&& per_member) {
  ParsedServers out;
  // A missing or non-object table counts as one invalid entry, so callers that treat absence as
  // normal must test for it before calling a parser.
  if (!table || !table->IsObject()) {
    out.invalid = 1;
    return out;
  }
  size_t handled = 0;
  for (auto it = table->MemberBegin(); it != table->MemberEnd(); ++it) {
    // Tested before the member is handled, so a table of exactly 2001 members is complete and the
    // 2002nd sets truncated. Invalid members use up the allowance too.
    if (handled == kMaxServerTableMembers) {
      out.truncated = true;
      break;
    }
    ++handled;
    per_member(Name(it->name), it->value, out);
  }
  return out;
}

bool NameOk(std::string_view name) { return !name.empty() && ValidWireString(name, 128); }

}  // namespace

// An absent member succeeds and leaves out untouched, so the caller's initial value acts as the
// default. False means the member exists with the wrong type.
bool OptString(const JsonValue& obj, std::string_view name, std::string& out) {
  const JsonValue* v = Member(&obj, name);
  if (!v) return true;
  if (!v->IsString()) return false;
  out = ToString(*v);
  return true;
}

bool OptStringArray(const JsonValue& obj, std::string_view name, std::vector<std::string>& out) {
  const JsonValue* v = Member(&obj, name);
  if (!v) return true;
  if (!v->IsArray()) return false;
  // All elements are checked before the first is appended, so a mixed array such as ["a", 1] fails
  // without leaving "a" in out.
  for (const auto& e : v->GetArray())
    if (!e.IsString()) return false;
  for (const auto& e : v->GetArray()) out.push_back(ToString(e));
  return true;
}

// Same contract as OptStringArray: absent is fine, and one non-string value rejects the map before
// anything is appended. Pairs keep document order, and repeated keys are all kept.
bool OptStringMap(const JsonValue& obj, std::string_view name, StringPairs& out) {
  const JsonValue* v = Member(&obj, name);
  if (!v) return true;
  if (!v->IsObject()) return false;
  for (auto it = v->MemberBegin(); it != v->MemberEnd(); ++it)
    if (!it->value.IsString()) return false;
  for (auto it = v->MemberBegin(); it != v->MemberEnd(); ++it)
    out.emplace_back(ToString(it->name), ToString(it->value));
  return true;
}

bool OptBool(const JsonValue& obj, std::string_view name, bool& out) {
  const JsonValue* v = Member(&obj, name);
  if (!v) return true;
  if (!v->IsBool()) return false;
  out = v->GetBool();
  return true;
}

// Text that is empty or merely refers to an environment variable exposes nothing, so it is not a
// literal.
bool LiteralValue(std::string_view text) { return !text.empty() && !IsEnvReference(text); }

// Ordinary settings are common in an environment, so a literal counts only when its name looks
// secret or its value has a token's shape. Headers are judged more strictly, through AnyLiteral.
bool EnvHasSecret(const StringPairs& pairs) {
  for (const auto& [k, v] : pairs)
    if (LiteralValue(v) && (IsSecretLikeName(k) || HasTokenShape(v))) return true;
  return false;
}

bool AnyLiteral(const StringPairs& pairs) {
  for (const auto& kv : pairs)
    if (LiteralValue(kv.second)) return true;
  return false;
}

// The host and port are tested separately for a token shape, in addition to what UrlCarriesSecret
// finds in the whole URL.
bool UrlHasLiteral(std::string_view url) { return UrlCarriesSecret(url) || HasTokenShape(HostPortOf(url)); }

Server MakeServer(const Unit& unit, std::string name, Transport transport, SourceId source, bool enabled,
                  bool literal_secret) {
  Server s;
  // Assigns just the Unit base of the record, which ties the server to its tool, user, origin and
  // project; the server's own fields follow.
  static_cast<Unit&>(s) = unit;
  s.name = std::move(name);
  s.transport = transport;
  s.source_kind = source.kind;
  s.source = std::move(source.source);
  s.enabled = enabled;
  s.literal_secret = literal_secret;
  return s;
}

int32_t AddParsedServers(ScanResult& result, ParsedServers parsed) {
  // Stops at the first record AddCapped refuses. The invalid count is still returned in full,
  // whether or not the records fitted.
  for (auto& s : parsed.servers)
    if (!AddCapped(result, std::move(s))) break;
  if (parsed.truncated) result.complete = false;
  return parsed.invalid;
}

ParsedServers ParseClaudeServers(const JsonValue* table, const Unit& unit, const std::vector<std::string>& disabled) {
  return Walk(table, [&](std::string_view name, const JsonValue& e, ParsedServers& out) {
    if (!NameOk(name) || !e.IsObject()) {
      ++out.invalid;
      return;
    }
    // The preset value makes an entry without a type a stdio server, since OptString leaves it
    // alone when the member is absent.
    std::string type = "stdio";
    if (!OptString(e, "type", type)) {
      ++out.invalid;
      return;
    }
    bool enabled = std::find(disabled.begin(), disabled.end(), name) == disabled.end();
    if (type == "stdio") {
      std::string command;
      std::vector<std::string> args;
      StringPairs env;
      // OptString accepts a missing command, so the empty test is what makes the command
      // mandatory. The url below is handled the same way.
      if (!OptString(e, "command", command) || command.empty() || !OptStringArray(e, "args", args) ||
          !OptStringMap(e, "env", env)) {
        ++out.invalid;
        return;
      }
      out.servers.push_back(CommandServer(unit, std::string(name), command, args, env, enabled));
    } else if (type == "http" || type == "streamable-http" || type == "sse" || type == "ws") {
      std::string url, helper;
      StringPairs headers;
      if (!OptString(e, "url", url) || url.empty() || !OptStringMap(e, "headers", headers) ||
          !OptString(e, "headersHelper", helper)) {
        ++out.invalid;
        return;
      }
      // Both "http" and "streamable-http" end up as Transport::http; the enclosing condition has
      // already excluded unknown types.
      Transport t = type == "sse" ? Transport::sse : type == "ws" ? Transport::ws : Transport::http;
      bool secret = AnyLiteral(headers) || UrlHasLiteral(url) || (!helper.empty() && HelperCarriesSecret(helper));
      out.servers.push_back(MakeServer(unit, std::string(name), t, ClassifyUrl(url), enabled, secret));
    } else {
      ++out.invalid;
    }
  });
}

// Fills f and returns whether the entry is well formed. Fields may be partly filled on failure, so
// callers must drop f then. An entry with neither command nor url is valid but has has_transport
// false, and its name is not checked.
bool ReadCodexEntry(std::string_view name, const JsonValue& e, CodexFields& f) {
  if (!e.IsObject()) return false;
  if (!OptString(e, "command", f.command) || !OptString(e, "url", f.url)) return false;
  if (!OptStringArray(e, "args", f.args) || !OptStringMap(e, "env", f.env) ||
      !OptStringArray(e, "env_vars", f.env_vars) || !OptStringMap(e, "http_headers", f.http_headers) ||
      !OptStringMap(e, "env_http_headers", f.env_http_headers) ||
      !OptString(e, "bearer_token_env_var", f.bearer_token_env_var) ||
      !OptString(e, "http_headers_helper", f.http_headers_helper) || !OptBool(e, "enabled", f.enabled))
    return false;
  if (const JsonValue* oauth = Member(&e, "oauth")) {
    if (!oauth->IsObject() || !OptString(*oauth, "client_secret", f.client_secret)) return false;
  }
  // The approval modes are read into locals purely to check their types; their values go no
  // further.
  std::string mode;
  if (!OptString(e, "default_tools_approval_mode", mode)) return false;
  if (const JsonValue* tools = Member(&e, "tools")) {
    if (!tools->IsObject()) return false;
    for (auto it = tools->MemberBegin(); it != tools->MemberEnd(); ++it) {
      if (!it->value.IsObject()) return false;
      std::string am;
      if (!OptString(it->value, "approval_mode", am)) return false;
    }
  }
  // Presence is judged by key, not content: an entry with command "" and a url has both keys and
  // is refused, as is one whose sole transport key holds an empty string.
  bool has_command = Member(&e, "command") != nullptr, has_url = Member(&e, "url") != nullptr;
  f.has_transport = has_command || has_url;
  if (!f.has_transport) return true;
  if (!NameOk(name) || (has_command && has_url)) return false;
  return has_command ? !f.command.empty() : !f.url.empty();
}

// Applies the same rules as ParseCodexServers by running the same reader and discarding the
// fields, so the two cannot disagree about an entry.
bool CodexEntryValid(std::string_view name, const JsonValue& entry) {
  CodexFields scratch;
  return ReadCodexEntry(name, entry, scratch);
}

ParsedServers ParseCodexServers(const JsonValue* table, const Unit& unit) {
  return Walk(table, [&](std::string_view name, const JsonValue& e, ParsedServers& out) {
    CodexFields f;
    if (!ReadCodexEntry(name, e, f)) {
      ++out.invalid;
      return;
    }
    // Such an entry is well formed but describes no server of its own, so it yields neither a
    // record nor an invalid count.
    if (!f.has_transport) return;
    // ReadCodexEntry has ensured that exactly one of command and url is present and non-empty, so
    // a filled command settles the transport.
    if (!f.command.empty()) {
      out.servers.push_back(CommandServer(unit, std::string(name), f.command, f.args, f.env, f.enabled));
      return;
    }
    // Fields that name environment variables, such as bearer_token_env_var and env_http_headers,
    // are type-checked by the reader but play no part in this flag.
    bool secret = AnyLiteral(f.http_headers) || LiteralValue(f.client_secret) || UrlHasLiteral(f.url) ||
                  (!f.http_headers_helper.empty() && HelperCarriesSecret(f.http_headers_helper));
    out.servers.push_back(
        MakeServer(unit, std::string(name), Transport::http, ClassifyUrl(f.url), f.enabled, secret));
  });
}

ParsedServers ParseCursorServers(const JsonValue* table, const Unit& unit) {
  return Walk(table, [&](std::string_view name, const JsonValue& e, ParsedServers& out) {
    if (!NameOk(name) || !e.IsObject()) {
      ++out.invalid;
      return;
    }
    std::string type, command, url, env_file, client_secret;
    std::vector<std::string> args;
    StringPairs env, headers;
    bool ok = OptString(e, "type", type) && OptString(e, "command", command) && OptString(e, "url", url) &&
              OptStringArray(e, "args", args) && OptStringMap(e, "env", env) && OptStringMap(e, "headers", headers) &&
              OptString(e, "envFile", env_file);
    if (ok) {
      if (const JsonValue* auth = Member(&e, "auth")) {
        ok = auth->IsObject() && OptString(*auth, "CLIENT_SECRET", client_secret);
      }
    }
    // Presence is tracked apart from the value, because an absent type lets the other fields
    // decide while an explicit empty type is invalid.
    bool has_type = Member(&e, "type") != nullptr;
    if (!ok || (has_type && type.empty())) {
      ++out.invalid;
      return;
    }
    // Exactly one of command and url must be filled, and a given type must agree with it. For
    // example, type "stdio" with only a url falls through to invalid, as does an entry with both.
    if (!command.empty() && url.empty() && (!has_type || type == "stdio")) {
      out.servers.push_back(CommandServer(unit, std::string(name), command, args, env, true));
    } else if (command.empty() && !url.empty() &&
               (!has_type || type == "sse" || type == "http" || type == "streamable-http")) {
      // A url without a type does not reveal which HTTP transport is used, so it is recorded as
      // unknown.
      Transport t = !has_type ? Transport::unknown : type == "sse" ? Transport::sse : Transport::http;
      bool secret = AnyLiteral(headers) || LiteralValue(client_secret) || UrlHasLiteral(url);
      out.servers.push_back(MakeServer(unit, std::string(name), t, ClassifyUrl(url), true, secret));
    } else {
      ++out.invalid;
    }
  });
}

}  // namespace vantorell::aitools
