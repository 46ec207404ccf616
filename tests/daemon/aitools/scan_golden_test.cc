// Whole scans over fixture roots, compared with the exact report the server
// receives. The test only compares; after a deliberate change to the report,
// rewrite the golden files with the separate tool built from this file:
//   build/bin/aitools_update_golden   (as root, like the test)
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "daemon/aitools/report.h"
#include "daemon/aitools/scan.h"
#include "fixture_root.h"

namespace vantorell::aitools {
namespace {

using aitools_test::FixtureRoot;
using aitools_test::IsRoot;
using aitools_test::ScopedRoot;

constexpr uid_t kAnn = 501;
constexpr uid_t kOther = 502;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in the test
// body; inside a helper it would end only the helper.
#define REQUIRE_ROOT() \
  if (!IsRoot()) GTEST_SKIP() << "needs root to chown fixture files to other uids"

// The root variable is set only while this function runs, so later code in a test does not see the
// fixture through it. The empty id and sequence number 0 keep the text the same from run to run.
// The text must be made before the result is moved into out.
std::string Report(const FixtureRoot& root, ScanResult* out = nullptr) {
  ScopedRoot scoped(root.path());
  ScanResult r = RunDefaultScan(nullptr, root.Passwd());
  std::string text = SerializeReport(r, ReportMeta{"", 0}, false);
  if (out) *out = std::move(r);
  return text;
}

// Trailing newlines are dropped from the file only, so the stored file may end in one while the
// report has none. A missing file ends just this helper, not the calling test.
void ExpectGolden(const std::string& name, const std::string& actual) {
  std::string path = std::string(AITOOLS_GOLDEN_DIR) + "/" + name + ".json";
#ifdef AITOOLS_WRITE_GOLDEN
  // The stream is a temporary that closes at the end of the statement, so the read below sees the
  // finished file.
  std::ofstream(path, std::ios::trunc) << actual << "\n";
#endif
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string expected = ss.str();
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(expected, actual) << "golden " << name;
}

// An existing but empty /Users folder is a complete scan with nothing to report. The next test
// leaves the folder out, which counts as not having been able to look.
TEST(ScanGolden, EmptyRootGivesTheMinimalReport) {
  FixtureRoot root;
  root.Dir("/Users");
  EXPECT_EQ(Report(root),
            "{\"instance_id\":\"\",\"scan_seq\":0,\"rules_version\":1,\"complete\":true,\"disabled\":false,"
            "\"managed\":{\"claude_code\":false,\"codex\":false,\"cursor\":false},\"errors\":[],\"findings\":[],"
            "\"servers\":[]}");
}

TEST(ScanGolden, MissingUsersFolderMarksTheReportIncomplete) {
  FixtureRoot root;
  ScanResult r;
  Report(root, &r);
  EXPECT_FALSE(r.complete);
}

// Both scans use the same root. The user file stays unchanged between them, so the managed file
// alone has to make the finding disappear.
TEST(ScanGolden, UserBypassModeAndManagedDisable) {
  REQUIRE_ROOT();
  FixtureRoot root;
  root.Account("ann", kAnn);
  root.File("/Users/ann/.claude/settings.json", R"({"permissions":{"defaultMode":"bypassPermissions"}})", kAnn);
  ExpectGolden("claude_bypass", Report(root));

  root.File("/Library/Application Support/ClaudeCode/managed-settings.json",
            R"({"permissions":{"disableBypassPermissionsMode":"disable"}})", 0);
  ScanResult r;
  Report(root, &r);
  // This loop also passes on an empty list; the golden comparison above is what proves that the
  // finding exists without the managed setting.
  for (const auto& f : r.findings) EXPECT_NE(f.check, "claude_bypass_permissions");
  EXPECT_TRUE(r.managed.claude_code);
}

// The two searches would succeed on an empty report as well, so the golden file is what shows that
// the server was found. The second search looks for the first characters after the prefix, which
// catches a shortened token that the full search would miss.
TEST(ScanGolden, CursorServerWithLiteralTokenIsReportedWithoutIt) {
  REQUIRE_ROOT();
  FixtureRoot root;
  root.Account("ann", kAnn);
  const std::string token = "ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8");
  root.File("/Users/ann/.cursor/mcp.json",
            "{\n  // GitHub tools\n  \"mcpServers\": {\"gh\": {\"command\": \"npx\", \"args\": [\"-y\", "
            "\"@modelcontextprotocol/server-github\"], \"env\": {\"GITHUB_PERSONAL_ACCESS_TOKEN\": \"" +
                token + "\"}}}\n}\n",
            kAnn);
  std::string report = Report(root);
  ExpectGolden("cursor_literal_secret", report);
  EXPECT_EQ(report.find(token), std::string::npos);
  EXPECT_EQ(report.find("A1b2C3d4"), std::string::npos);
}

TEST(ScanGolden, UnsafeFilesBecomeErrorsAndAreNotRead) {
  REQUIRE_ROOT();
  FixtureRoot root;
  root.Account("ann", kAnn);
  // The link target would give a bypass finding if it were ever read.
  root.File("/Users/ann/elsewhere.json", R"({"permissions":{"defaultMode":"bypassPermissions"}})", kAnn);
  // Symlink does not create missing folders, so .claude has to exist before the link is placed in
  // it.
  root.Dir("/Users/ann/.claude", kAnn);
  root.Symlink("/Users/ann/elsewhere.json", "/Users/ann/.claude/settings.json", kAnn);
  // The folder belongs to ann and only the file to the other uid, so the owner of the file itself
  // is what is wrong here.
  root.File("/Users/ann/.cursor/sandbox.json", R"({"type":"insecure_none"})", kOther, kAnn);
  root.File("/Users/ann/.claude.json", R"({"projects":{"/Users/ann/work":{"hasTrustDialogAccepted":true}}})", kAnn);
  root.Dir("/Users/ann/work", kAnn);
  root.File("/Users/ann/work/.mcp.json", "{\n// note\n\"mcpServers\":{}}", kAnn);
  ScanResult r;
  std::string report = Report(root, &r);
  ExpectGolden("unsafe_files", report);
  EXPECT_EQ(report.find("claude_bypass_permissions"), std::string::npos);
  EXPECT_EQ(report.find("cursor_sandbox_off"), std::string::npos);
}

// One root holds managed, user and project settings for all three tools, so the golden file pins
// how the layers act on each other. A change to one fixture file can alter entries of another
// layer.
TEST(ScanGolden, LayersOfAllThreeTools) {
  REQUIRE_ROOT();
  FixtureRoot root;
  root.Account("ann", kAnn);
  root.File("/usr/local/lib/node_modules/@anthropic-ai/claude-code/package.json", R"({"version":"1.0.17"})");
  root.File("/Applications/Cursor.app/Contents/Info.plist",
            "<plist><dict><key>CFBundleShortVersionString</key>\n  <string>0.50.1</string></dict></plist>");
  // Managed Claude Code: merge mode across the preference file and a drop-in.
  root.File("/Library/Managed Preferences/com.anthropic.claudecode.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>managedSourcesBehavior</key>"
            "<string>merge</string><key>permissions</key><dict><key>allow</key><array>"
            "<string>Bash(python3:*)</string></array></dict></dict></plist>");
  // This drop-in sits beside the preference file above, whose managedSourcesBehavior asks for
  // merging, so settings from both sources are in play.
  root.File("/Library/Application Support/ClaudeCode/managed-settings.d/b.json",
            R"({"enableAllProjectMcpServers":true})");
  root.File("/Library/Application Support/ClaudeCode/managed-mcp.json",
            R"({"mcpServers":{"docs":{"type":"http","url":"https://Docs.Example.com:8443/mcp?x=1"}}})");
  // Managed Codex: requirements forbid "never".
  root.File("/private/etc/codex/requirements.toml", "allowed_approval_policies = [\"on-request\"]\n");
  // User Codex with one profile and one trusted project.
  root.File("/Users/ann/.codex/config.toml",
            "sandbox_mode = \"danger-full-access\"\napproval_policy = \"never\"\n"
            "[projects.\"/Users/ann/work\"]\ntrust_level = \"trusted\"\n"
            "[mcp_servers.fs]\ncommand = \"uvx\"\nargs = [\"mcp-server-fs==1.2\"]\n"
            "[mcp_servers.fs.tools.read]\napproval_mode = \"approve\"\n",
            kAnn);
  root.File("/Users/ann/.codex/fast.config.toml", "sandbox_mode = \"read-only\"\n", kAnn);
  // The project folder is made first so that it belongs to ann. File would otherwise create it as
  // a parent of .codex, and Dir gives parents to root; only .codex itself would be ann's.
  root.Dir("/Users/ann/work", kAnn);
  root.File("/Users/ann/work/.codex/config.toml",
            "[mcp_servers.img]\ncommand = \"docker\"\nargs = [\"run\", \"-i\", \"--rm\", \"ghcr.io/acme/tool:1.0\"]\n",
            kAnn);
  // Claude Code state lists the same project; its shared settings allow any shell.
  root.File("/Users/ann/.claude.json",
            R"({"projects":{"/Users/ann/work":{"hasTrustDialogAccepted":true}},)"
            R"("mcpServers":{"remote":{"type":"sse","url":"https://api.example.com/sse",)"
            R"("headers":{"Authorization":"Bearer ${API_TOKEN}"}}}})",
            kAnn);
  // The longer delimiter R"J( is needed because the text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  root.File("/Users/ann/work/.claude/settings.json", R"J({"permissions":{"allow":["Bash(*)"]}})J", kAnn);
  // The server named off is listed in disabledMcpjsonServers of the user settings below, so the
  // two files have to be changed together.
  root.File("/Users/ann/work/.mcp.json",
            R"({"mcpServers":{"local":{"command":"/usr/local/bin/my-tool"},"off":{"command":"node"}}})", kAnn);
  root.File("/Users/ann/.claude/settings.json", R"({"disabledMcpjsonServers":["off"]})", kAnn);
  // Cursor: open network at project level, everything allowed for MCP at user level.
  root.File("/Users/ann/.cursor/permissions.json", R"({"mcpAllowlist":["github:*","*:*"]})", kAnn);
  root.File("/Users/ann/work/.cursor/sandbox.json", R"({"networkPolicy":{"default":"allow"}})", kAnn);
  // The trailing comma is accepted only by the lenient dialect, so this file has content for the
  // scan only if it is read that way.
  root.File("/Users/ann/.cursor/cli-config.json", R"({"approvalMode":"unrestricted",})", kAnn);
  ExpectGolden("layers", Report(root));
}

}  // namespace
}  // namespace vantorell::aitools

namespace vantorell::aitools {
namespace {

// An empty project leaves two slashes in a row, as in "codex/user//not_owned". A project path
// brings its own leading slash, so "local//Users/ann/w/not_owned" also has two. The account name
// is left out.
std::vector<std::string> ErrorList(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors)
    out.push_back(std::string(WireName(e.tool)) + "/" + WireName(e.origin) + "/" + e.project + "/" + WireName(e.code));
  return out;
}

// The scan is called directly with a hand-made account list, because the uid in the list has to
// differ from the owner of the home. Each tool gets its own error, and the bypass setting in that
// home must not show up as a finding.
TEST(ScanEdges, ForeignHomeIsNotReadAndMarksEveryTool) {
  if (!aitools_test::IsRoot()) GTEST_SKIP() << "needs root to chown fixture homes";
  aitools_test::FixtureRoot root;
  root.Account("bob", 503);
  root.File("/Users/bob/.claude/settings.json", R"({"permissions":{"defaultMode":"bypassPermissions"}})", 503);
  ScanResult r;
  {
    // The root variable is set before the file access and the scan paths are built, and cleared at
    // the closing brace, before the results are checked.
    aitools_test::ScopedRoot scoped(root.path());
    // The account says uid 504; the home belongs to 503.
    Budget budget(2000, 4000, 33554432, 30000, 100663296);
    PosixFileAccess fa(budget, RemoteMounts(), kListLimit);
    AccountList accounts;
    accounts.accounts.push_back({"bob", 504, "/Users/bob"});
    r = Scan(fa, accounts, DefaultScanPaths(), PlistToJson);
  }
  EXPECT_EQ(ErrorList(r), (std::vector<std::string>{"claude_code/user//not_owned", "codex/user//not_owned",
                                                    "cursor/user//not_owned"}));
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(r.findings.empty());
}

// A managed file owned by a user makes all Claude Code results for ann doubtful, so the error is
// repeated for the user, local and project units and not just for the managed one.
TEST(ScanEdges, UserOwnedManagedFileTaintsEveryClaudeUnit) {
  if (!aitools_test::IsRoot()) GTEST_SKIP() << "needs root to chown fixture files";
  aitools_test::FixtureRoot root;
  root.Account("ann", 501);
  // The folder is given to root explicitly; without the last argument it would belong to uid 501
  // like the file, and the test would no longer isolate the file's owner.
  root.File("/Library/Application Support/ClaudeCode/managed-settings.json", "{}", 501, 0);
  // This file is not valid JSON, yet no parse_error is expected below: names starting with a dot
  // are skipped among the drop-ins.
  root.File("/Library/Application Support/ClaudeCode/managed-settings.d/.hidden.json", "{", 0);
  root.File("/Users/ann/.claude.json", R"({"projects":{"/Users/ann/w":{}}})", 501);
  root.Dir("/Users/ann/w", 501);
  ScanResult r;
  Report(root, &r);
  // The tool still counts as managed although the managed file was refused.
  EXPECT_TRUE(r.managed.claude_code);
  EXPECT_EQ(ErrorList(r), (std::vector<std::string>{"claude_code/managed//not_owned",
                                                    "claude_code/local//Users/ann/w/not_owned",
                                                    "claude_code/project//Users/ann/w/not_owned",
                                                    "claude_code/user//not_owned"}));
}

// A bad value under one key must not discard the other. The config text gives the single
// parse_error, while the requirements are still applied and cancel the full access that the
// root-owned config.toml asks for.
TEST(ScanEdges, CodexPreferencesCarryBase64Toml) {
  if (!aitools_test::IsRoot()) GTEST_SKIP() << "needs root to own fixture files";
  aitools_test::FixtureRoot root;
  root.Dir("/Users");
  // requirements: allowed_sandbox_modes = ["read-only"]; config is not base64.
  root.File("/Library/Managed Preferences/com.openai.codex.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>config_toml_base64</key><string>not base64!</string>"
            "<key>requirements_toml_base64</key><string>YWxsb3dlZF9zYW5kYm94X21vZGVzID0gWyJyZWFkLW9ubHkiXQo=</string>"
            "</dict></plist>");
  root.File("/private/etc/codex/config.toml", "sandbox_mode = \"danger-full-access\"\n");
  ScanResult r;
  Report(root, &r);
  EXPECT_TRUE(r.managed.codex);
  EXPECT_EQ(ErrorList(r), (std::vector<std::string>{"codex/managed//parse_error"}));
  EXPECT_TRUE(r.findings.empty());  // the requirements cancel full access
}

TEST(ScanEdges, StopDuringTheScanLeavesItIncomplete) {
  if (!aitools_test::IsRoot()) GTEST_SKIP() << "needs root to chown fixture homes";
  aitools_test::FixtureRoot root;
  root.Account("ann", 501);
  root.File("/Users/ann/.claude/settings.json", R"({"permissions":{"defaultMode":"bypassPermissions"}})", 501);
  aitools_test::ScopedRoot scoped(root.path());
  // The predicate answers false three times and true from the fourth call on. That is early enough
  // that the bypass setting, which would otherwise be reported, leaves no finding.
  int calls = 0;
  ScanResult r = RunDefaultScan([&calls] { return ++calls > 3; }, root.Passwd());
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(r.findings.empty());
}

TEST(Versions, ManifestsAndBundleInformation) {
  EXPECT_EQ(VersionFromPackageJson(R"({"version":"1.0.17"})"), "1.0.17");
  EXPECT_EQ(VersionFromPackageJson(R"({"version":1})"), "");
  // Letters, digits, dots and the signs - + _ may appear, but a leading dash, a space, 33
  // characters or an empty text are refused. A refused version becomes the empty string.
  for (const auto& [v, ok] : std::vector<std::pair<std::string, bool>>{
           {"1.2.3-beta+7_rc", true}, {"1.2 3", false}, {"-1.0", false}, {std::string(33, '1'), false}, {"", false}})
    EXPECT_EQ(Valid(v), ok ? v : "") << v;
  // The inputs are fragments without a plist element around them. White space between key and
  // value is fine, but a repeated key, a comment, an entity or a value that is not a string gives
  // an empty version instead of a guess.
  const std::string key = "<key>CFBundleShortVersionString</key>";
  EXPECT_EQ(VersionFromInfoPlistXml(key + "\n \t<string>2.1</string>"), "2.1");
  EXPECT_EQ(VersionFromInfoPlistXml(key + "<string>2.1</string>" + key), "");
  EXPECT_EQ(VersionFromInfoPlistXml("<!-- x -->" + key + "<string>2.1</string>"), "");
  EXPECT_EQ(VersionFromInfoPlistXml(key + "<string>2&amp;1</string>"), "");
  EXPECT_EQ(VersionFromInfoPlistXml(key + "<integer>2</integer>"), "");
}

// A manifest whose version is a number does not end the search; the other location still supplies
// 2.0.0.
TEST(Versions, SecondManifestAndAbsolutePaths) {
  aitools_test::FixtureRoot root;
  root.File("/opt/homebrew/lib/node_modules/@anthropic-ai/claude-code/package.json", R"({"version":3})");
  root.File("/usr/local/lib/node_modules/@anthropic-ai/claude-code/package.json", R"({"version":"2.0.0"})");
  root.File("/Info.plist", "<key>CFBundleShortVersionString</key><string>9.9</string>");
  // The third and fourth arguments allow 32 MiB of reading and 30 seconds.
  Budget budget(2000, 4000, 33554432, 30000, 100663296);
  // The root is passed to the constructor here, so this test does not need the environment
  // variable.
  PosixFileAccess fa(budget, RemoteMounts(), kListLimit, root.path());
  VersionSources src = DefaultVersionSources();
  // Only the codex path is replaced. No Cursor bundle exists in the fixture, so its version stays
  // empty without an error.
  src.codex_info_plist = "/Info.plist";
  ToolVersions v = ReadToolVersions(fa, src);
  EXPECT_EQ(v.claude_code, "2.0.0");
  EXPECT_EQ(v.codex, "9.9");
  EXPECT_EQ(v.cursor, "");
  // The file /Info.plist exists, so it is the missing leading slash that makes this path count as
  // absent.
  EXPECT_EQ(ReadAbsolute(fa, "Info.plist").status, AccessStatus::absent);
  EXPECT_EQ(ReadAbsolute(fa, "/dir/").status, AccessStatus::absent);
}

}  // namespace
}  // namespace vantorell::aitools
