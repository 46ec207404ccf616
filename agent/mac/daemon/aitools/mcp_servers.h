// Parsers of the three tools' MCP server tables into server records. Only
// the server name and the classified source of an entry leave the parser.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "daemon/aitools/doc_tree.h"
#include "daemon/aitools/result_model.h"
#include "daemon/aitools/source_classify.h"

namespace vantorell::aitools {

struct ParsedServers {
  std::vector<Server> servers;
  int32_t invalid = 0;
  bool truncated = false;
};

using StringPairs = std::vector<std::pair<std::string, std::string>>;

struct CodexFields {
  std::string command, url, http_headers_helper, client_secret, bearer_token_env_var;
  std::vector<std::string> args, env_vars;
  StringPairs env, http_headers, env_http_headers;
  bool enabled = true;
  bool has_transport = false;
};

// Members handled per table; one more sets `truncated`.
inline constexpr size_t kMaxServerTableMembers = 2001;

ParsedServers ParseClaudeServers(const JsonValue* table, const Unit& unit, const std::vector<std::string>& disabled);
ParsedServers ParseCodexServers(const JsonValue* table, const Unit& unit);
ParsedServers ParseCursorServers(const JsonValue* table, const Unit& unit);
// Adds the parsed server records while the list has room; a truncated table
// marks the scan incomplete. Returns how many entries were invalid.
int32_t AddParsedServers(ScanResult& result, ParsedServers parsed);

bool CodexEntryValid(std::string_view name, const JsonValue& entry);
bool ReadCodexEntry(std::string_view name, const JsonValue& entry, CodexFields& out);

bool OptString(const JsonValue& obj, std::string_view name, std::string& out);
bool OptStringArray(const JsonValue& obj, std::string_view name, std::vector<std::string>& out);
bool OptStringMap(const JsonValue& obj, std::string_view name, StringPairs& out);
bool OptBool(const JsonValue& obj, std::string_view name, bool& out);

bool EnvHasSecret(const StringPairs& pairs);
bool AnyLiteral(const StringPairs& pairs);
bool LiteralValue(std::string_view text);
bool UrlHasLiteral(std::string_view url);

Server MakeServer(const Unit& unit, std::string name, Transport transport, SourceId source, bool enabled,
                  bool literal_secret);

}  // namespace vantorell::aitools
