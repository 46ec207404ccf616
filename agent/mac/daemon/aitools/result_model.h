// The records one AI-tools scan produces, their wire names and the capped
// insertion every producer goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::aitools {

enum class Tool : int32_t { claude_code = 0, codex = 1, cursor = 2 };
enum class Origin : int32_t { managed = 0, user = 1, local = 2, project = 3, profile = 4 };
// The numbers follow severity, but the wire carries names.
enum class Severity : int32_t { medium = 0, high = 1 };
enum class ErrCode : int32_t {
  unreadable = 0,
  not_owned = 1,
  symlink = 2,
  too_large = 3,
  remote_fs = 4,
  parse_error = 5,
  invalid_entry = 6,
  budget = 7,
};
enum class Transport : int32_t { stdio = 0, http = 1, sse = 2, ws = 3, unknown = 4 };
enum class SourceKind : int32_t { npm = 0, pypi = 1, container = 2, binary = 3, url = 4, unknown = 5 };

const char* WireName(Tool v);
const char* WireName(Origin v);
const char* WireName(Severity v);
const char* WireName(ErrCode v);
const char* WireName(Transport v);
const char* WireName(SourceKind v);

// Says where a record came from. Findings, errors and servers inherit it, so one comparison of
// units works for all three. ManagedUnit leaves user and project empty because managed
// configuration belongs to the machine, not to an account.
struct Unit {
  Tool tool = Tool::claude_code;
  std::string user;
  Origin origin = Origin::user;
  std::string project;
};

struct ScanError : Unit {
  ErrCode code = ErrCode::unreadable;
};

// Within one unit, check and severity identify a finding when duplicates are merged; tool_version
// is extra information.
struct Finding : Unit {
  std::string check;
  Severity severity = Severity::medium;
  std::string tool_version;
};

struct Server : Unit {
  std::string name;
  Transport transport = Transport::unknown;
  SourceKind source_kind = SourceKind::unknown;
  std::string source;
  bool enabled = true;
  bool literal_secret = false;
};

struct ManagedFlags {
  bool claude_code = false;
  bool codex = false;
  bool cursor = false;
};

// Each list has its own cap of kScanListCap entries, so a flood of errors cannot crowd out
// findings or servers.
struct ScanResult {
  std::vector<Finding> findings;
  std::vector<Server> servers;
  std::vector<ScanError> errors;
  ManagedFlags managed;
  // Starts true and is cleared when a scan is stopped or a full list turns an entry away. A merged
  // duplicate loses nothing and leaves it alone.
  bool complete = true;
};

// Kept apart from ScanResult because the values differ between reports even when the scan found
// the same things; ContentHash does not receive them.
struct ReportMeta {
  std::string instance_id;
  // The scheduler numbers its first report 1, so 0 means no report has been numbered yet.
  int64_t scan_seq = 0;
};

using StopPredicate = std::function<bool()>;

inline constexpr const char* kClaudeBypassPermissions = "claude_bypass_permissions";
inline constexpr const char* kClaudeBypassAccepted = "claude_bypass_accepted";
inline constexpr const char* kClaudeAllowAnyShell = "claude_allow_any_shell";
inline constexpr const char* kClaudeAllowInterpreter = "claude_allow_interpreter";
inline constexpr const char* kClaudeAllProjectMcp = "claude_all_project_mcp";
inline constexpr const char* kCodexNoApprovalFullAccess = "codex_no_approval_full_access";
inline constexpr const char* kCodexFullAccess = "codex_full_access";
inline constexpr const char* kCodexMcpAutoApprove = "codex_mcp_auto_approve";
inline constexpr const char* kCursorSandboxOff = "cursor_sandbox_off";
inline constexpr const char* kCursorMcpAllowAll = "cursor_mcp_allow_all";
inline constexpr const char* kCursorNetworkOpen = "cursor_network_open";
inline constexpr const char* kCursorCliUnrestricted = "cursor_cli_unrestricted";
// Has no row in kToolChecks because it is not tied to one tool, and CheckBelongsToTool therefore
// accepts it with each of them.
inline constexpr const char* kMcpLiteralSecret = "mcp_literal_secret";

struct ToolCheck {
  const char* check;
  Tool tool;
};
// Keep the bound equal to the number of rows. An extra row fails to compile, but a missing one
// leaves a null check pointer, and comparing that with a string_view in CheckBelongsToTool is
// undefined behaviour.
inline constexpr ToolCheck kToolChecks[12] = {
    {kClaudeBypassPermissions, Tool::claude_code}, {kClaudeBypassAccepted, Tool::claude_code},
    {kClaudeAllowAnyShell, Tool::claude_code},     {kClaudeAllowInterpreter, Tool::claude_code},
    {kClaudeAllProjectMcp, Tool::claude_code},     {kCodexNoApprovalFullAccess, Tool::codex},
    {kCodexFullAccess, Tool::codex},               {kCodexMcpAutoApprove, Tool::codex},
    {kCursorSandboxOff, Tool::cursor},             {kCursorMcpAllowAll, Tool::cursor},
    {kCursorNetworkOpen, Tool::cursor},            {kCursorCliUnrestricted, Tool::cursor},
};

// Entries allowed in each list while a scan runs.
inline constexpr size_t kScanListCap = 2000;

bool CheckBelongsToTool(std::string_view check, Tool tool);
Unit MakeUnit(Tool tool, std::string user, Origin origin, std::string project);
Unit ManagedUnit(Tool tool);
// Returns exactly -1, 0 or 1, with tool first, then user, origin and project.
int CompareUnits(const Unit& a, const Unit& b);
bool SameUnit(const Unit& a, const Unit& b);
// Not a plain query: when it returns true it has also marked the result incomplete.
bool Stopped(const StopPredicate& stop, ScanResult& result);

// True means the entry is represented in the list, either newly added or merged with an equal one.
// False means the list was full and the entry was dropped.
bool AddCapped(ScanResult& result, ScanError error);
bool AddCapped(ScanResult& result, Finding finding);
bool AddCapped(ScanResult& result, Server server);
// A finding or an error for `unit`, added as AddCapped adds them.
bool AddFinding(ScanResult& result, const Unit& unit, const char* check, Severity severity,
                const std::string& tool_version);
bool AddError(ScanResult& result, const Unit& unit, ErrCode code);

// Well-formed UTF-8 of at most `max_bytes`, free of C0 and C1 controls and DEL.
bool ValidWireString(std::string_view s, size_t max_bytes);

}  // namespace vantorell::aitools
