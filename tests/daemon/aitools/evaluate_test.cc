// The per-tool evaluations over parsed documents, and normalisation.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/aitools/claude_eval.h"
#include "daemon/aitools/codex_eval.h"
#include "daemon/aitools/cursor_eval.h"
#include "daemon/aitools/normalize.h"

namespace vantorell::aitools {
namespace {

// A parse failure is recorded but not fatal, so the test carries on with a null document.
DocPtr J(const std::string& s) {
  DocPtr d = ParseJsonObject(s, JsonDialect::strict);
  EXPECT_NE(d, nullptr) << s;
  return d;
}
DocPtr T(const std::string& s) {
  DocPtr d = ParseTomlObject(s);
  EXPECT_NE(d, nullptr) << s;
  return d;
}

// "check@origin[:project]" for each finding, sorted.
std::vector<std::string> Findings(const ScanResult& r) {
  // Duplicates are kept, so an expected list also checks how often a finding is reported. Sorting
  // makes the comparison independent of report order.
  std::vector<std::string> out;
  for (const auto& f : r.findings)
    out.push_back(f.check + "@" + WireName(f.origin) + (f.project.empty() ? "" : ":" + f.project));
  std::sort(out.begin(), out.end());
  return out;
}

using V = std::vector<std::string>;

// The user input is taken by value, so setting the name here leaves the caller's copy alone and
// one input can be evaluated against several managed inputs.
ScanResult Claude(const ClaudeManagedInput& m, ClaudeUserInput u) {
  ScanResult r;
  u.user = "ann";
  EvaluateClaudeUser(m, u, "1.0", r, nullptr);
  return r;
}

ClaudeProjectInput Project(bool trusted, DocPtr local, DocPtr settings) {
  ClaudeProjectInput p;
  p.path = "/Users/ann/w";
  p.trusted = trusted;
  p.local = std::move(local);
  p.settings = std::move(settings);
  return p;
}

// The same user settings are run against three managed inputs. With none, both the mode and the
// accepted prompt are reported. Managed "disable" silences both. A managed default mode replaces
// the user's mode but leaves the accepted prompt reported.
TEST(Claude, BypassModeIsDecidedByManagedThenUser) {
  ClaudeUserInput u;
  u.settings = J(R"J({"permissions":{"defaultMode":"bypassPermissions"},"skipDangerousModePermissionPrompt":true})J");
  EXPECT_EQ(Findings(Claude({}, u)), (V{"claude_bypass_accepted@user", "claude_bypass_permissions@user"}));

  ClaudeManagedInput disable;
  disable.files.push_back(J(R"J({"permissions":{"disableBypassPermissionsMode":"disable"}})J"));
  EXPECT_TRUE(Findings(Claude(disable, u)).empty());

  ClaudeManagedInput mode;
  mode.files.push_back(J(R"J({"permissions":{"defaultMode":"default"}})J"));
  EXPECT_EQ(Findings(Claude(mode, u)), (V{"claude_bypass_accepted@user"}));

  // Bypass mode set in a project's local settings yields no finding here, even though the project
  // is trusted.
  ClaudeUserInput proj;
  proj.projects.push_back(Project(true, J(R"J({"permissions":{"defaultMode":"bypassPermissions"}})J"), nullptr));
  EXPECT_TRUE(Findings(Claude({}, proj)).empty());
}

// The cases, in order: denying python does not cancel an allow for python3; an ask rule written
// with ":*" cancels an allow written with " *"; a bare "Bash" in ask covers both allows; "Bash"
// and "Bash(*)" together give one any-shell finding, next to the interpreter finding for sh; a
// trailing space after the bracket stops the rule from matching.
TEST(Claude, ShellRules) {
  struct Case {
    std::string user_settings;
    V expected;
  } cases[] = {
      {R"J({"permissions":{"allow":["Bash(python3:*)"],"deny":["Bash(python:*)"]}})J", {"claude_allow_interpreter@user"}},
      {R"J({"permissions":{"allow":["Bash(python3 *)"],"ask":["Bash(python3:*)"]}})J", {}},
      {R"J({"permissions":{"allow":["Bash(*)","Bash(node:*)"],"ask":["Bash"]}})J", {}},
      {R"J({"permissions":{"allow":["Bash","Bash(*)","Bash(sh:*)"]}})J",
       {"claude_allow_any_shell@user", "claude_allow_interpreter@user"}},
      {R"J({"permissions":{"allow":["Bash(python3:*) "]}})J", {}},
  };
  for (const auto& c : cases) {
    ClaudeUserInput u;
    u.settings = J(c.user_settings);
    EXPECT_EQ(Findings(Claude({}, u)), c.expected) << c.user_settings;
  }
}

// Both halves use the same document and flip only the trusted flag, so the two findings can come
// from nothing else. The project path is part of the expected text.
TEST(Claude, UntrustedProjectSettingsCountOnlyOnceTrusted) {
  DocPtr shared = J(R"J({"permissions":{"allow":["Bash(*)"]},"enableAllProjectMcpServers":true})J");
  ClaudeUserInput u;
  u.projects.push_back(Project(false, nullptr, shared));
  EXPECT_TRUE(Findings(Claude({}, u)).empty());
  u.projects[0].trusted = true;
  EXPECT_EQ(Findings(Claude({}, u)),
            (V{"claude_all_project_mcp@project:/Users/ann/w", "claude_allow_any_shell@project:/Users/ann/w"}));
}

// By default the preferences win and the file's MCP setting is ignored, so just the interpreter
// rule is reported. With "merge" in the preferences both sources contribute.
TEST(Claude, ManagedSourcesFirstWinsOrMerge) {
  ClaudeManagedInput first;
  first.prefs = J(R"J({"permissions":{"allow":["Bash(sh:*)"]}})J");
  first.files.push_back(J(R"J({"enableAllProjectMcpServers":true})J"));
  ScanResult r;
  EvaluateClaudeManaged(first, "", r, nullptr);
  EXPECT_EQ(Findings(r), (V{"claude_allow_interpreter@managed"}));

  ClaudeManagedInput merge = first;
  merge.prefs = J(R"J({"managedSourcesBehavior":"merge","permissions":{"allow":["Bash(sh:*)"]}})J");
  ScanResult m;
  EvaluateClaudeManaged(merge, "", m, nullptr);
  EXPECT_EQ(Findings(m), (V{"claude_all_project_mcp@managed", "claude_allow_interpreter@managed"}));

  // These preferences carry a merge setting, a WSL flag and a null entry, none of which gives a
  // finding, and the file's own setting is still reported.
  ClaudeManagedInput no_settings;
  no_settings.prefs = J(R"J({"managedSourcesBehavior":"merge","wslInheritsWindowsSettings":true,"x":null})J");
  no_settings.files.push_back(J(R"J({"enableAllProjectMcpServers":true})J"));
  ScanResult n;
  EvaluateClaudeManaged(no_settings, "", n, nullptr);
  EXPECT_EQ(Findings(n), (V{"claude_all_project_mcp@managed"}));
}

ScanResult Codex(const CodexMachineInput& m, CodexUserInput u) {
  ScanResult r;
  u.user = "ann";
  EvaluateCodexUser(m, u, "", r, nullptr);
  return r;
}

// The approval policy comes from the machine config and the sandbox mode from the user config, yet
// the combined finding is attributed to the user.
TEST(Codex, FullAccessApprovalAndRequirements) {
  CodexMachineInput m;
  m.config = T("approval_policy = \"never\"\n");
  CodexUserInput u;
  u.config = T("sandbox_mode = \"danger-full-access\"\n");
  EXPECT_EQ(Findings(Codex(m, u)), (V{"codex_no_approval_full_access@user"}));

  // Requirements that do not list "never" remove the approval half, which leaves plain full
  // access. Requirements that allow just the read-only sandbox remove the finding altogether.
  m.requirements = T("allowed_approval_policies = [\"on-request\"]\n");
  EXPECT_EQ(Findings(Codex(m, u)), (V{"codex_full_access@user"}));

  m.requirements = T("allowed_sandbox_modes = [\"read-only\"]\n");
  EXPECT_TRUE(Findings(Codex(m, u)).empty());

  // The allowed list names ":workspace" and not the profile the user picked, so nothing is
  // reported; the same config without requirements is.
  CodexMachineInput perms;
  perms.requirements = T("[allowed_permission_profiles]\n\":workspace\" = true\n");
  CodexUserInput dp;
  dp.config = T("default_permissions = \":danger-full-access\"\n");
  EXPECT_TRUE(Findings(Codex(perms, dp)).empty());
  EXPECT_EQ(Findings(Codex({}, dp)), (V{"codex_full_access@user"}));

  // "sandbox_mode" anywhere makes "default_permissions" irrelevant.
  CodexUserInput both;
  both.config = T("default_permissions = \":danger-full-access\"\n");
  both.profiles.push_back({"p", T("sandbox_mode = \"read-only\"\n")});
  // The one finding comes from the user's own config. The profile, where sandbox_mode is present,
  // adds none.
  EXPECT_EQ(Findings(Codex({}, both)), (V{"codex_full_access@user"}));
}

// Profiles are judged on top of the user config. "yolo" inherits full access and adds "never",
// which makes a new finding under its own origin. "same" changes just the model, so the full
// access it inherits is not reported again.
TEST(Codex, ProfilesReportOnlyWhatTheyAdd) {
  CodexUserInput u;
  u.config = T("sandbox_mode = \"danger-full-access\"\n");
  u.profiles.push_back({"yolo", T("approval_policy = \"never\"\n")});
  u.profiles.push_back({"same", T("model = \"x\"\n")});
  EXPECT_EQ(Findings(Codex({}, u)), (V{"codex_full_access@user", "codex_no_approval_full_access@profile:yolo"}));
}

// The approval sits on one tool of the server "fs". Each later input keeps that user config and
// adds one layer, and the user finding must stay while the added layer contributes none.
TEST(Codex, McpAutoApproval) {
  CodexUserInput u;
  u.config = T("[mcp_servers.fs]\ncommand = \"fs\"\n[mcp_servers.fs.tools.read]\napproval_mode = \"approve\"\n");
  EXPECT_EQ(Findings(Codex({}, u)), (V{"codex_mcp_auto_approve@user"}));

  u.projects.push_back({"/w", T("[mcp_servers.fs]\nenabled = false\n")});
  auto r = Codex({}, u);
  EXPECT_EQ(Findings(r), (V{"codex_mcp_auto_approve@user"}));  // not in the project combination

  // Here the project sets the same tool back to "prompt", so the project combination has nothing
  // to report.
  CodexUserInput other;
  other.config = u.config;
  other.projects.push_back({"/w", T("[mcp_servers.fs.tools.read]\napproval_mode = \"prompt\"\n")});
  EXPECT_EQ(Findings(Codex({}, other)), (V{"codex_mcp_auto_approve@user"}));

  // Stacking this profile gives "fs" both a command from the user config and a url from the
  // profile.
  CodexUserInput mixed;
  mixed.config = u.config;
  mixed.profiles.push_back({"p", T("[mcp_servers.fs]\nurl = \"https://h.example\"\n")});
  EXPECT_EQ(Findings(Codex({}, mixed)), (V{"codex_mcp_auto_approve@user"}));  // profile stack skips "fs"
}

// A numeric command is invalid. The profile and the project have null documents, but both build on
// the user config, so the error appears three times: for the user, for "p" and for "/w".
TEST(Codex, InvalidUserServerMarksEveryScope) {
  CodexUserInput u;
  u.config = T("[mcp_servers.bad]\ncommand = 3\n");
  u.profiles.push_back({"p", nullptr});
  u.projects.push_back({"/w", nullptr});
  ScanResult r = Codex({}, u);
  ASSERT_EQ(r.errors.size(), 3u);
  for (const auto& e : r.errors) EXPECT_EQ(e.code, ErrCode::invalid_entry);
}

// The user's "*:* " has a trailing space and does not count as allow-all, while the project's
// exact "*:*" does, even beside a narrower entry. The project's open network default goes
// unreported while the user's sandbox document says deny.
TEST(Cursor, DocumentsAreJudgedOnTheirOwn) {
  CursorUserInput u;
  u.user = "ann";
  u.sandbox = J(R"J({"networkPolicy":{"default":"deny"}})J");
  u.permissions = J(R"J({"mcpAllowlist":["*:* "]})J");
  CursorProjectInput p;
  p.path = "/w";
  p.sandbox = J(R"J({"type":"insecure_none","networkPolicy":{"default":"allow"}})J");
  p.permissions = J(R"J({"mcpAllowlist":["a:b","*:*"]})J");
  u.projects.push_back(p);
  ScanResult r;
  EvaluateCursorUser(u, "", r, nullptr);
  EXPECT_EQ(Findings(r), (V{"cursor_mcp_allow_all@project:/w", "cursor_sandbox_off@project:/w"}));
  // Without the user's deny, the project's "allow" takes effect and adds the network finding; the
  // other two stay.
  u.sandbox = nullptr;
  ScanResult open;
  EvaluateCursorUser(u, "", open, nullptr);
  EXPECT_EQ(Findings(open),
            (V{"cursor_mcp_allow_all@project:/w", "cursor_network_open@project:/w", "cursor_sandbox_off@project:/w"}));
}

// The tool is fixed to cursor, which is why the findings in the next test carry the third entry of
// ToolVersions.
Server NamedServer(std::string user, std::string name, bool secret = false) {
  Server s;
  s.tool = Tool::cursor;
  s.user = std::move(user);
  s.name = std::move(name);
  s.literal_secret = secret;
  return s;
}

// The two "a" records merge and keep the secret mark. The token and the URL with a password are
// replaced by numbered placeholders and marked as secrets. Ann already has a server literally
// named "[redacted-1]", so her numbering starts at 2, while bob's starts at 1.
TEST(Normalize, MergesScrubsAndRedacts) {
  const std::string token = "ghp_" + std::string(30, 'a');
  ScanResult r;
  r.servers = {NamedServer("ann", "a"), NamedServer("ann", "a", true), NamedServer("ann", token),
               NamedServer("ann", "[redacted-1]"), NamedServer("ann", "https://u:pw@h.example"),
               NamedServer("bob", "ghp_" + std::string(30, 'b'))};
  Server url = NamedServer("ann", "u");
  url.source_kind = SourceKind::url;
  url.source = "https://bob:pw@h.example";
  r.servers.push_back(url);
  ToolVersions v{"", "", "0.5"};
  Normalize(r, v);
  // Merging and redacting do not count as lost data, so the result stays complete.
  EXPECT_TRUE(r.complete);
  std::vector<std::string> names;
  for (const auto& s : r.servers) names.push_back(s.user + "/" + s.name + (s.literal_secret ? "*" : ""));
  EXPECT_EQ(names, (V{"ann/[redacted-1]", "ann/[redacted-2]*", "ann/[redacted-3]*", "ann/a*", "ann/u*",
                      "bob/[redacted-1]*"}));
  // Index 4 is "u", whose source URL holds a password: the source is blanked and its kind reset,
  // and the server gains the secret mark.
  EXPECT_EQ(r.servers[4].source, "");
  EXPECT_EQ(r.servers[4].source_kind, SourceKind::unknown);
  // Five servers carry the mark, four of ann's and one of bob's, which comes down to one finding
  // per user.
  EXPECT_EQ(r.findings.size(), 2u);  // one per unit after de-duplication
  for (const auto& f : r.findings) {
    EXPECT_EQ(f.check, kMcpLiteralSecret);
    EXPECT_EQ(f.tool_version, "0.5");
  }
}

// The first block holds records that contradict themselves: a project finding without a project
// path, a Codex check under the Cursor tool, a managed server with a user, and a server without a
// name. All are dropped and the result is marked incomplete.
TEST(Normalize, DropsInvalidRecordsAndCutsLists) {
  ScanResult r;
  Finding bad_scope;
  bad_scope.origin = Origin::project;
  bad_scope.check = "x";
  Finding wrong_tool;
  wrong_tool.tool = Tool::cursor;
  wrong_tool.check = kCodexFullAccess;
  ScanError user_with_project;
  user_with_project.project = "/p";
  Server managed_with_user = NamedServer("ann", "s");
  managed_with_user.origin = Origin::managed;
  r.findings = {bad_scope, wrong_tool};
  r.errors = {user_with_project};
  r.servers = {managed_with_user, NamedServer("ann", "")};
  Normalize(r, {});
  EXPECT_TRUE(r.findings.empty() && r.errors.empty() && r.servers.empty());
  EXPECT_FALSE(r.complete);

  // Two findings that differ just in severity collapse into one that keeps the higher. The
  // overlong version and source are cleared while their records stay, so the result still counts
  // as complete.
  ScanResult sev;
  Finding f;
  f.check = kClaudeBypassPermissions;
  f.tool_version = std::string(33, '1');
  sev.findings = {f, f};
  sev.findings[1].severity = Severity::high;
  Server longsrc = NamedServer("ann", "s");
  longsrc.source_kind = SourceKind::binary;
  longsrc.source = std::string(257, 'a');
  sev.servers = {longsrc};
  Normalize(sev, {});
  ASSERT_EQ(sev.findings.size(), 1u);
  EXPECT_EQ(sev.findings[0].severity, Severity::high);
  EXPECT_EQ(sev.findings[0].tool_version, "");
  EXPECT_EQ(sev.servers[0].source_kind, SourceKind::unknown);
  EXPECT_TRUE(sev.complete);

  // The users run from u1000 to u1200, all with four digits so that text order equals number
  // order. Cutting 201 errors to 200 drops u1200 and leaves u1199 last.
  ScanResult many;
  for (int i = 0; i < 201; ++i) {
    ScanError e;
    e.user = "u";
    e.user += std::to_string(1000 + i);
    many.errors.push_back(e);
  }
  Normalize(many, {});
  EXPECT_EQ(many.errors.size(), 200u);
  EXPECT_EQ(many.errors.back().user, "u1199");
  EXPECT_FALSE(many.complete);
}

}  // namespace
}  // namespace vantorell::aitools
