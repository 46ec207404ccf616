// JSON in both dialects: parsing ends without recursion and gives an object
// or nothing; parsed documents feed the MCP parsers without failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/aitools/mcp_servers.h"
#include "doc_invariants.h"
#include "fuzz_seeds.h"

// Parses the input once as strict and once as lenient JSON and, for each document obtained, runs
// both the Claude and the Cursor server parser on its "mcpServers" member. A rejected input is a
// normal outcome and just moves on to the next dialect. Broken expectations abort through Require,
// which is how the fuzzer notices them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorell::aitools;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (JsonDialect d : {JsonDialect::strict, JsonDialect::lenient}) {
    DocPtr doc = ParseJsonObject(text, d);
    if (!doc) continue;
    aitools_fuzz::Require(doc->IsObject(), "root is an object");
    const JsonValue* table = Member(Root(doc), "mcpServers");
    auto claude = ParseClaudeServers(table, Unit{}, {});
    auto cursor = ParseCursorServers(table, Unit{});
    aitools_fuzz::Require(claude.servers.size() <= kMaxServerTableMembers, "server cap");
    aitools_fuzz::Require(cursor.servers.size() <= kMaxServerTableMembers, "server cap");
    // An empty source is allowed; any other must pass ValidWireString with a limit of 256.
    for (const auto& s : claude.servers)
      aitools_fuzz::Require(s.source.empty() || ValidWireString(s.source, 256), "source is a wire string");
  }
  return 0;
}

// The second seed has comments and trailing commas, which standard JSON forbids; the third has no
// "mcpServers" member.
std::vector<std::string> FuzzSeeds() {
  return {
      R"J({"mcpServers":{"gh":{"command":"npx","args":["-y","@scope/pkg@1"],"env":{"TOKEN":"${T}"}},)J"
      R"J("r":{"type":"sse","url":"https://u:p@h.example:8443/x?key=v","headers":{"A":"Bearer x"}}}})J",
      "{\n// c\n\"a\":[1,2,],/* d */\"b\":{\"c\":null,},}",
      R"J({"permissions":{"allow":["Bash(*)"],"defaultMode":"bypassPermissions"}})J",
  };
}
