#include <gtest/gtest.h>

#include "daemon/aitools/mcp_servers.h"
#include "daemon/aitools/secret_shapes.h"
#include "daemon/aitools/source_classify.h"

namespace vantorell::aitools {
namespace {

const std::string kGhToken = "ghp_" + std::string("abcdefghijklmnopqrstuvwxyz0123");

TEST(Secrets, EnvReferences) {
  struct Case {
    std::string text;
    bool ref;
  } cases[] = {
      {"${TOKEN}", true},         {"bEaReR ${TOKEN}", true}, {"${env:TOKEN}", true}, {"${my.tok-en}", true},
      {"${TOKEN:-}", true},       {"Bearer  ${TOKEN}", false}, {"$TOKEN", false},    {"${TOKEN}x", false},
      {"${MY TOKEN}", false},     {"", false},               {"${}", false},         {"${env:}", false},
      {"${TOKEN:-default}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEnvReference(c.text), c.ref) << c.text;
}

TEST(Secrets, SecretLikeNames) {
  EXPECT_TRUE(IsSecretLikeName("X-Auth"));
  EXPECT_TRUE(IsSecretLikeName("proxyAuth"));
  EXPECT_FALSE(IsSecretLikeName("oauthly"));
  EXPECT_FALSE(IsSecretLikeName("authority"));
  EXPECT_TRUE(IsSecretLikeName("API_KEY"));
}

TEST(Secrets, UrlCarriesSecret) {
  struct Case {
    std::string url;
    bool secret;
  } cases[] = {
      {"https://bob:${PW}@h.example", true},
      {"https://${USER}:hunter2@h.example", true},
      {"https://bob@h.example", true},
      {"https://${USER}:${PW}@h.example", false},
      {"https://h.example/p?api_key=abc", true},
      {"https://h.example/p?api%5Fkey=abc", true},
      {"https://h.example/p?api_key=${K}", false},
      {"https://h.example/p?api_key=", false},
      {"https://h.example/p#x?api_key=abc", false},
      {"https://h.example/p?page=2", false},
      {"no url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlCarriesSecret(c.url), c.secret) << c.url;
}

TEST(Secrets, CommandLines) {
  EXPECT_FALSE(ArgvCarriesSecret("npx", {"-y", "pkg", "--token", "${GH_TOKEN}"}));
  EXPECT_TRUE(ArgvCarriesSecret("npx", {"-y", "pkg", "--token", "literal-value"}));
  EXPECT_TRUE(ArgvCarriesSecret("tool", {"--flag", "${X}", "--other", "https://h.example/?token=abc"}));
  EXPECT_TRUE(ArgvCarriesSecret("tool", {kGhToken}));
  EXPECT_FALSE(HelperCarriesSecret("printf '%s' 'Bearer ${TOKEN}'"));
  EXPECT_TRUE(HelperCarriesSecret("echo " + kGhToken));
  auto words = SplitShellWords("a 'b c' \"d\\\"e\" f\\ g");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1].text, "b c");
  EXPECT_EQ(words[2].text, "d\"e");
  EXPECT_EQ(words[3].text, "f g");
}

TEST(Sources, Commands) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    SourceKind kind;
    std::string source;
  } cases[] = {
      {"/usr/bin/NPX", {"pkg"}, SourceKind::binary, "NPX"},
      {"C:\\tools\\npx.cmd", {"-y", "@scope/pkg@1.2.3"}, SourceKind::npm, "@scope/pkg@1.2.3"},
      {"npx", {"-y", "--other"}, SourceKind::unknown, ""},
      {"npx", {"pkg-${V}"}, SourceKind::unknown, ""},
      {"npx", {"Pkg"}, SourceKind::unknown, ""},
      {"uvx", {"mcp-server==1.0"}, SourceKind::pypi, "mcp-server==1.0"},
      {"uvx", {"--from", "x"}, SourceKind::unknown, ""},
      {"pipx", {"install", "x"}, SourceKind::unknown, ""},
      {"pipx", {"run", "tool==2.0"}, SourceKind::pypi, "tool==2.0"},
      {"pipx", {"run", "tool>=2.0"}, SourceKind::unknown, ""},
      {"docker", {"run", "-i", "--rm", "-e", "TOKEN", "mcp/github"}, SourceKind::container, "mcp/github"},
      {"docker", {"run", "--env=TOKEN", "mcp/github"}, SourceKind::container, "mcp/github"},
      {"docker", {"run", "mcp/github", "serve"}, SourceKind::unknown, ""},
      {"docker", {"run", "--memory", "1g", "mcp/github"}, SourceKind::unknown, ""},
      {"podman", {"run", "Mcp/github"}, SourceKind::unknown, ""},
      {"docker", {"run", "img:" + std::string(129, 'a')}, SourceKind::unknown, ""},
      {"docker", {"run", "img:-bad"}, SourceKind::unknown, ""},
      {"docker", {"run", "img@md5:abc"}, SourceKind::unknown, ""},
      {"docker",
       {"run", "localhost:5000/img:1@sha256:" + std::string(64, 'a')},
       SourceKind::container,
       "localhost:5000/img:1"},
      {std::string(129, 'a'), {}, SourceKind::unknown, ""},
      {"my tool", {}, SourceKind::unknown, ""},
      {"$HOME/tool", {}, SourceKind::unknown, ""},
      {"/usr/bin/", {}, SourceKind::unknown, ""},
      {"/opt/bin/server.exe", {}, SourceKind::binary, "server.exe"},
  };
  for (const auto& c : cases) {
    SourceId id = ClassifyCommand(c.command, c.args);
    EXPECT_EQ(id.kind, c.kind) << c.command;
    EXPECT_EQ(id.source, c.source) << c.command;
  }
}

TEST(Sources, Urls) {
  struct Case {
    std::string url;
    std::string source;  // empty: unknown
  } cases[] = {
      {"HTTPS://user:pw@Api.Example.COM:8443/p?q=1", "https://api.example.com:8443"},
      {"wss://[fe80::1%en0]:9000/x", "wss://[fe80::1%en0]:9000"},
      {"ftp://h.example", ""},
      {"https://h.example:123456", ""},
      {"https://h_x.example", ""},
      {"https://[abc]", ""},
      {"https://${HOST}/x", ""},
      {"https://h.example/${PATH}", "https://h.example"},
  };
  for (const auto& c : cases) {
    SourceId id = ClassifyUrl(c.url);
    EXPECT_EQ(id.source, c.source) << c.url;
    EXPECT_EQ(id.kind, c.source.empty() ? SourceKind::unknown : SourceKind::url) << c.url;
  }
}

ParsedServers Claude(const std::string& json, std::vector<std::string> disabled = {}) {
  static std::vector<DocPtr> keep;
  keep.push_back(ParseJsonObject(json, JsonDialect::strict));
  return ParseClaudeServers(Member(Root(keep.back()), "mcpServers"), Unit{}, disabled);
}

TEST(Servers, ClaudeEntries) {
  auto p = Claude(R"({"mcpServers":{"a":{"command":"node"},"b":{"type":1},"c":{"type":"grpc"},)"
                  R"("d":{"type":"sse","url":"https://h.example","headers":{"Authorization":"Bearer ${T}"}},)"
                  R"("e":{"type":"http","url":"https://h.example","headers":{"X":"literal"}}}})",
                  {"a"});
  EXPECT_EQ(p.invalid, 2);
  ASSERT_EQ(p.servers.size(), 3u);
  EXPECT_EQ(p.servers[0].transport, Transport::stdio);
  EXPECT_FALSE(p.servers[0].enabled);
  EXPECT_EQ(p.servers[1].transport, Transport::sse);
  EXPECT_FALSE(p.servers[1].literal_secret);
  EXPECT_TRUE(p.servers[2].literal_secret);

  auto env = Claude(R"({"mcpServers":{"a":{"command":"node","args":["x"],"env":{"API_TOKEN":"abc"}}}})");
  EXPECT_TRUE(env.servers.at(0).literal_secret);
  EXPECT_EQ(Claude(R"({"mcpServers":[]})").invalid, 1);
}

TEST(Servers, CodexAndCursorEntries) {
  DocPtr codex = ParseTomlObject(
      "[mcp_servers.off]\ncommand = \"node\"\nenabled = false\n"
      "[mcp_servers.badenabled]\ncommand = \"node\"\nenabled = \"no\"\n"
      "[mcp_servers.both]\ncommand = \"node\"\nurl = \"https://h.example\"\n"
      "[mcp_servers.neither.tools.x]\napproval_mode = \"approve\"\n"
      "[mcp_servers.empty]\ncommand = \"\"\n"
      "[mcp_servers.oauth]\nurl = \"https://h.example\"\noauth = { client_secret = \"s3cr3t\" }\n"
      "[mcp_servers.envvar]\nurl = \"https://h.example\"\nbearer_token_env_var = \"TOKEN\"\n");
  ASSERT_NE(codex, nullptr);
  auto p = ParseCodexServers(Member(Root(codex), "mcp_servers"), Unit{});
  EXPECT_EQ(p.invalid, 3);
  ASSERT_EQ(p.servers.size(), 3u);
  // TOML tables come in ascending key order.
  EXPECT_EQ(p.servers[0].name, "envvar");
  EXPECT_FALSE(p.servers[0].literal_secret);
  EXPECT_EQ(p.servers[1].name, "oauth");
  EXPECT_TRUE(p.servers[1].literal_secret);
  EXPECT_EQ(p.servers[2].name, "off");
  EXPECT_FALSE(p.servers[2].enabled);

  DocPtr cursor = ParseJsonObject(
      R"({"mcpServers":{"a":{"url":"https://h.example","type":"stdio"},"b":{"url":"https://h.example"},)"
      R"("c":{"command":"node","type":""},"d":{"command":"node"}}})",
      JsonDialect::strict);
  auto c = ParseCursorServers(Member(Root(cursor), "mcpServers"), Unit{});
  EXPECT_EQ(c.invalid, 2);
  ASSERT_EQ(c.servers.size(), 2u);
  EXPECT_EQ(c.servers[0].transport, Transport::unknown);
  EXPECT_TRUE(c.servers[1].enabled);
}

TEST(Servers, TablesAreCutAfter2001Members) {
  std::string json = "{\"mcpServers\":{";
  for (int i = 0; i < 2002; ++i) {
    if (i) json += ",";
    json += "\"s";
    json += std::to_string(i);
    json += "\":{\"command\":\"x\"}";
  }
  json += "}}";
  DocPtr d = ParseJsonObject(json, JsonDialect::strict);
  auto p = ParseCursorServers(Member(Root(d), "mcpServers"), Unit{});
  EXPECT_EQ(p.servers.size(), 2001u);
  EXPECT_TRUE(p.truncated);
}

}  // namespace
}  // namespace vantorell::aitools
